# The clock test compares its calendar with Python's datetime over a table made here.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(rtc_dates ${CMAKE_CURRENT_BINARY_DIR}/rtc_dates.txt)
add_custom_command(OUTPUT ${rtc_dates}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/rtc_dates.py ${rtc_dates}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/rtc_dates.py
  COMMENT "Python's calendar for the clock test")
add_custom_target(m3_rtc_dates ALL DEPENDS ${rtc_dates})
add_dependencies(${label}_tests m3_rtc_dates)
file(RELATIVE_PATH rtc_dates_rel ${CMAKE_BINARY_DIR} ${rtc_dates})
target_compile_definitions(${label}_tests PRIVATE M3_RTC_DATES="${rtc_dates_rel}")  # in the build folder
