# ISA-L, the inflater and CRC-32 of the product: Debian's libisal on the native build; for
# Windows a static library that scripts/build-isal-mingw builds from Debian's source package,
# once, into the build tree.
add_library(qm_isal INTERFACE)
if(WIN32)
  set(QM_ISAL_DIR ${PROJECT_BINARY_DIR}/isal)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-isal-mingw ${QM_ISAL_DIR}
                  RESULT_VARIABLE isal_result)
  if(NOT isal_result EQUAL 0)
    message(FATAL_ERROR "scripts/build-isal-mingw failed: no ISA-L for the Windows build")
  endif()
  target_include_directories(qm_isal SYSTEM INTERFACE ${QM_ISAL_DIR}/include)
  target_link_libraries(qm_isal INTERFACE ${QM_ISAL_DIR}/lib/libisal.a)
else()
  find_path(QM_ISAL_INCLUDE isa-l/igzip_lib.h REQUIRED)
  find_library(QM_ISAL_LIBRARY isal REQUIRED)
  target_include_directories(qm_isal SYSTEM INTERFACE ${QM_ISAL_INCLUDE})
  target_link_libraries(qm_isal INTERFACE ${QM_ISAL_LIBRARY})
endif()
