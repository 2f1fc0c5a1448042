# CRC-64 is checked against liblzma's.
target_link_libraries(tests_streams PRIVATE lzma)
# The .pkz fixtures are written by a Python script (Python's zlib) at test time.
target_compile_definitions(tests_streams PRIVATE STREAMS_TEST_DIR="${dir}")
