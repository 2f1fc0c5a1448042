# The chunk streams are written by tests/support/chunk_writer.py at test time.
target_compile_definitions(tests_resources2 PRIVATE TAVEL_TEST_SUPPORT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/support")
