# Content headers are read and written by a Python script at test time.
target_compile_definitions(tests_files PRIVATE FILES_TEST_DIR="${dir}")
