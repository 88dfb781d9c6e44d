# The parameter dialog, quote panel, funds dialog, the two transfer
# dialogs and the batch dialog: their logic and desk ports join qjova_ui_desk (no Qt), their
# widgets join qjova_ui. Added once the folder's CMakeLists.txt has made
# those targets, so this file keeps to itself.
function(qjova_ui_add_dialogs)
  target_sources(qjova_ui_desk PRIVATE param_logic.cpp transfer_logic.cpp dialog_ports.cpp)
  target_link_libraries(qjova_ui_desk PUBLIC qjova_ui_data)
  orvanta_test(qjova_ui_dialogs_logic_test SOURCES tests/param_logic_test.cpp tests/transfer_logic_test.cpp
    tests/dialog_ports_test.cpp LIBS qjova_ui_desk qjova_core_testkit LABELS gui)
  if(NOT TARGET qjova_ui)
    return()  # no Qt: the folder's CMakeLists.txt already said so
  endif()
  target_sources(qjova_ui PRIVATE param_dialog.cpp quote_panel_dialog.cpp funds_dialog.cpp fund_transfer_dialog.cpp
    stock_transfer_dialog.cpp batch_dialog.cpp)
  orvanta_test(qjova_ui_dialogs_test SOURCES tests/param_dialog_test.cpp tests/quote_panel_dialog_test.cpp
    tests/funds_dialog_test.cpp LIBS qjova_ui qjova_core_testkit platform_wnd_testmain Qt5::Test LABELS gui)
endfunction()
cmake_language(DEFER CALL qjova_ui_add_dialogs)
