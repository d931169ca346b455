# Fixtures of the sound and music board tests, made by real tools at build time:
# - MPEG streams at 32 kHz from sox tones, Layer II by twolame and Layer III by lame, each with the
#   mpg123 program's own decoding (the plain C core, gapless and Info-frame handling off) beside it;
# - the sound-board test program, a 68000 image assembled with m68k-linux-gnu-as and flattened.
set(sound_dir ${CMAKE_BINARY_DIR}/src/m3/sound_fixtures)
find_program(SOX sox REQUIRED)
find_program(TWOLAME twolame REQUIRED)
find_program(LAME lame REQUIRED)
find_program(MPG123 mpg123 REQUIRED)

set(sound_outputs)
macro(sound_wav name channels seconds synth)
  add_custom_command(OUTPUT ${sound_dir}/${name}.wav
    COMMAND ${CMAKE_COMMAND} -E make_directory ${sound_dir}
    COMMAND ${SOX} -q -D -n -r 32000 -c ${channels} -b 16 ${sound_dir}/${name}.wav synth ${seconds} ${synth}
    VERBATIM)
endmacro()
sound_wav(stereo 2 2 "sine;440;sine;1250;remix;1;2;vol;0.5")
sound_wav(mono 1 1 "sine;300;vol;0.5")

macro(sound_stream out wav encoder)
  add_custom_command(OUTPUT ${sound_dir}/${out} ${sound_dir}/${out}.raw
    COMMAND ${encoder} ${ARGN} ${sound_dir}/${wav}.wav ${sound_dir}/${out}
    COMMAND ${MPG123} --cpu generic --no-gapless --no-infoframe -q -e s16 -O ${sound_dir}/${out}.raw ${sound_dir}/${out}
    DEPENDS ${sound_dir}/${wav}.wav
    VERBATIM)
  list(APPEND sound_outputs ${sound_dir}/${out} ${sound_dir}/${out}.raw)
endmacro()
sound_stream(stereo.mp2 stereo ${TWOLAME} --quiet -b 160)
sound_stream(mono.mp2 mono ${TWOLAME} --quiet -m m -b 64)
sound_stream(stereo.mp3 stereo ${LAME} --quiet -b 112)
sound_stream(mono.mp3 mono ${LAME} --quiet -m m -b 48)

# The sound-board test program: assembled for the 68000 and turned into a flat image at address 0.
find_program(M68K_AS m68k-linux-gnu-as REQUIRED)
find_program(M68K_OBJCOPY m68k-linux-gnu-objcopy REQUIRED)
find_program(M68K_LD m68k-linux-gnu-ld REQUIRED)
foreach(prog_at IN ITEMS sound_board_program:0x600000 music_board_program:0)
  string(REPLACE ":" ";" prog_at ${prog_at})
  list(GET prog_at 0 prog)
  list(GET prog_at 1 at)
  set(src ${CMAKE_CURRENT_LIST_DIR}/${prog}.s)
  if(EXISTS ${src})
    add_custom_command(OUTPUT ${sound_dir}/${prog}.bin
      COMMAND ${CMAKE_COMMAND} -E make_directory ${sound_dir}
      COMMAND ${M68K_AS} -m68000 -o ${sound_dir}/${prog}.o ${src}
      COMMAND ${M68K_LD} -Ttext=${at} -e ${at} -o ${sound_dir}/${prog}.elf ${sound_dir}/${prog}.o
      COMMAND ${M68K_OBJCOPY} -O binary -j .text ${sound_dir}/${prog}.elf ${sound_dir}/${prog}.bin
      DEPENDS ${src}
      VERBATIM)
    list(APPEND sound_outputs ${sound_dir}/${prog}.bin)
  endif()
endforeach()

add_custom_target(sound_fixtures DEPENDS ${sound_outputs})
if(TARGET ${label}_tests)
  add_dependencies(${label}_tests sound_fixtures)
endif()
foreach(b IN ITEMS sound_board_speed sound_board_count)
  if(TARGET bench_${label}_${b})
    add_dependencies(bench_${label}_${b} sound_fixtures)
    target_compile_definitions(bench_${label}_${b} PRIVATE QUARREND_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endif()
endforeach()
