# Compiler settings shared by every target of the project, and the test framework for the
# build at hand.

add_library(qm_options INTERFACE)
target_compile_options(qm_options INTERFACE -Wall -Wextra -Wpedantic -Werror -Wshadow
                                            -Wnon-virtual-dtor -Wconversion -Wno-sign-conversion)
# Two builds of one commit in two folders give the same bytes, so that a shipped launcher can be
# checked against a rebuild: the source and build folders are written as "." and "build" in
# debug information and in __FILE__ (the build folder is named last, as it may lie inside the
# source folder and GCC takes the last map that matches), and the PE header carries no time.
target_compile_options(qm_options INTERFACE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                                            -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
if(WIN32)
  target_link_options(qm_options INTERFACE -Wl,--no-insert-timestamp)
endif()

if(WIN32)
  target_compile_definitions(qm_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                                                  NOMINMAX _WIN32_WINNT=0x0A00)
  # One self-contained executable: no libstdc++, libgcc or winpthread DLLs beside it.
  target_link_options(qm_options INTERFACE -static)
  set(ZLIB_USE_STATIC_LIBS ON)

  # Debian ships GoogleTest as sources; build them with the cross compiler.
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_library(qm_gtest INTERFACE)
  target_link_libraries(qm_gtest INTERFACE gmock gtest_main)
elseif(QM_TESTS)
  find_package(GTest REQUIRED)
  add_library(qm_gtest INTERFACE)
  target_link_libraries(qm_gtest INTERFACE GTest::gmock GTest::gtest_main)
endif()

# nlohmann/json is header-only. The cross build sees a folder holding only its headers, never
# the rest of the host's /usr/include.
if(WIN32)
  set(QM_NLOHMANN_INCLUDE ${PROJECT_BINARY_DIR}/nlohmann-include)
  file(MAKE_DIRECTORY ${QM_NLOHMANN_INCLUDE})
  file(CREATE_LINK /usr/include/nlohmann ${QM_NLOHMANN_INCLUDE}/nlohmann SYMBOLIC)
  add_library(qm_json INTERFACE)
  target_include_directories(qm_json SYSTEM INTERFACE ${QM_NLOHMANN_INCLUDE})
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  add_library(qm_json INTERFACE)
  target_link_libraries(qm_json INTERFACE nlohmann_json::nlohmann_json)
endif()

# CLI11, quillmoor-pack's command-line parser, is header-only too, seen the same way.
add_library(qm_cli11 INTERFACE)
if(WIN32)
  set(QM_CLI11_INCLUDE ${PROJECT_BINARY_DIR}/cli11-include)
  file(MAKE_DIRECTORY ${QM_CLI11_INCLUDE})
  file(CREATE_LINK /usr/include/CLI ${QM_CLI11_INCLUDE}/CLI SYMBOLIC)
  target_include_directories(qm_cli11 SYSTEM INTERFACE ${QM_CLI11_INCLUDE})
else()
  find_package(CLI11 2.1 REQUIRED)
  target_link_libraries(qm_cli11 INTERFACE CLI11::CLI11)
endif()

# The HTTP client: WinHTTP on Windows (a system library), libcurl elsewhere.
if(NOT WIN32)
  find_package(CURL REQUIRED)
endif()
