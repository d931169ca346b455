# The card's sound tests play quarrend's whole sound path, so they carry the audio label as well.
set(card_sound_labels ${CMAKE_CURRENT_BINARY_DIR}/card_sound_labels.cmake)
file(WRITE ${card_sound_labels}
  "set_tests_properties(CardSound.EachCommandsToneInStereo CardSound.FourChannelsPutOddCommandsInFrontAndEvenBehind "
  "CardSound.SoundOutReportsTheLevel PROPERTIES LABELS \"app;audio\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${card_sound_labels})
