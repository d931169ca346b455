# The menu in a real window under Xvfb, driven by xdotool through qdev menu-drive.
add_test(NAME ui_window_drive COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/window_drive_test.sh $<TARGET_FILE:qdev>)
set_tests_properties(ui_window_drive PROPERTIES LABELS ui SKIP_RETURN_CODE 77 TIMEOUT 120)
