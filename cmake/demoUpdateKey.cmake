# cmake -DSIGN=update_sign -DSEED=seed_file -DSETTINGS=settings.blk -P demoUpdateKey.cmake
# The demo's update key: made once per build folder (its seed is never committed) and trusted by
# the demo launcher, whose copied settings get its public half in place of @DEMO_UPDATE_PUBLIC_KEY@.
# scripts/updateServerDemo.sh signs the demo server's tree with the same seed.
if(NOT EXISTS "${SEED}")
  execute_process(COMMAND "${SIGN}" keygen "${SEED}" OUTPUT_QUIET RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "update_sign keygen failed")
  endif()
endif()
execute_process(COMMAND "${SIGN}" pubkey "${SEED}" OUTPUT_VARIABLE public OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "update_sign pubkey failed")
endif()
file(READ "${SETTINGS}" text)
string(REPLACE "@DEMO_UPDATE_PUBLIC_KEY@" "${public}" text "${text}")
file(WRITE "${SETTINGS}" "${text}")
