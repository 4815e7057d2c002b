// A DLL of no system's, which the library search cases place beside the test executable.
__declspec(dllexport) int qm_probe(void) { return 42; }
