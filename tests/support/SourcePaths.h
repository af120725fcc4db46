// Where the source tree lies, for tests and benchmarks that run scripts,
// servers and reference files from it. Every compile line names these by
// symbol only (CS_SOURCE_DIR, CS_TEST_DIR, CS_VECTORS_DIR); the paths
// themselves are in one generated unit per program, so a checkout at another
// path recompiles that unit alone.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
#ifdef CS_SOURCE_DIR
extern const char CS_SOURCE_DIR[];
#endif
#ifdef CS_TEST_DIR
extern const char CS_TEST_DIR[];
#endif
#ifdef CS_VECTORS_DIR
extern const char CS_VECTORS_DIR[];
#endif
#ifdef __cplusplus
}
#endif
