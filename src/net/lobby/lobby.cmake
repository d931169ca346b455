# The lobby's and the STUN server's host names are build settings; none is built in. Only the one
# file that reads them is rebuilt when they change.
set(QUARREND_LOBBY_HOST "" CACHE STRING "host[:port] of the lobby service (wss://HOST/v1/lobby); empty: none")
set(QUARREND_STUN_HOST "" CACHE STRING "host name of the STUN server (port 3478); empty: none")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/lobby_address.cpp PROPERTIES COMPILE_DEFINITIONS
  "QUARREND_LOBBY_HOST=\"${QUARREND_LOBBY_HOST}\";QUARREND_STUN_HOST=\"${QUARREND_STUN_HOST}\"")

# The intake benchmark runs the test lobby.
if(TARGET bench_net_lobby_flood)
  target_sources(bench_net_lobby_flood PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/fake_lobby_process.cpp)
  target_include_directories(bench_net_lobby_flood PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
  target_compile_definitions(bench_net_lobby_flood PRIVATE QUARREND_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
