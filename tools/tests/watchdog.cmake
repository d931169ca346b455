# A program whose threads sit in known functions: the watchdog's stacks of it are compared with gdb's.
add_executable(sitting_threads ${CMAKE_CURRENT_LIST_DIR}/helpers/sitting_threads.cpp)
target_link_libraries(sitting_threads PRIVATE q_tools)
# Every call keeps its frame, so that gdb and the unwinder see the same functions.
target_compile_options(sitting_threads PRIVATE -g -O1 -fno-inline -fno-optimize-sibling-calls)
set_target_properties(sitting_threads PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(tools_tests sitting_threads)
