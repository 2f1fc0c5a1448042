# CRC-64 is checked against liblzma's.
target_link_libraries(tests_streams PRIVATE lzma)
