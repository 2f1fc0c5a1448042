# Index files and streams are written by Python scripts at test time.
target_compile_definitions(tests_streamed_voices PRIVATE STREAMED_VOICES_TEST_DIR="${dir}")
