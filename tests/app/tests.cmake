# The application tests run the program and read its sources' helper script.
target_compile_definitions(${target} PRIVATE TAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
