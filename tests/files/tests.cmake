# Content headers are read and written by a Python script at test time.
target_compile_definitions(tests_files PRIVATE FILES_TEST_DIR="${dir}")
# The .pkz fixtures come from the streams tests' writer.
target_compile_definitions(tests_files PRIVATE STREAMS_TEST_DIR="${PROJECT_SOURCE_DIR}/tests/streams")
