# A program that rewrites the game history's record file until it is killed (the record test).
add_executable(history_writer ${CMAKE_CURRENT_LIST_DIR}/helpers/history_writer.cpp)
target_link_libraries(history_writer PRIVATE q_tools)
set_target_properties(history_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(tools_tests history_writer)
