# The start-up window's skin (background, buttons, progress bar) and the program's icons are
# drawn at build time by make_skin.py into ${CMAKE_BINARY_DIR}/skin, next to skin.rc, which
# names them for the resource compiler. launcher.rc includes skin.rc; a target that compiles
# launcher.rc adds LAUNCHER_SKIN_DIR to its include directories and depends on launcher_skin.
#
# The script needs Pillow, which Debian's own Python has (python3-pil); a python3 found first
# on PATH may be another installation without it.
set(LAUNCHER_SKIN_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 with Pillow, for make_skin.py")
set(LAUNCHER_SKIN_DIR ${CMAKE_BINARY_DIR}/skin)
set(LAUNCHER_SKIN_RC ${LAUNCHER_SKIN_DIR}/skin.rc)

set(skin_script ${CMAKE_CURRENT_LIST_DIR}/make_skin.py)
set(LAUNCHER_SKIN_OUTPUTS ${LAUNCHER_SKIN_RC} ${LAUNCHER_SKIN_DIR}/107.ico
    ${LAUNCHER_SKIN_DIR}/108.ico)
foreach(id 1013 1014 1015 1016 1023 1024 1025 1026 1027 1028 1029 1030 1035 1036 1037 1038 1039
        1040 1041 1042 1043 1044 1045 1046 1047 1048)
  list(APPEND LAUNCHER_SKIN_OUTPUTS ${LAUNCHER_SKIN_DIR}/${id}.bmp)
endforeach()

add_custom_command(
  OUTPUT ${LAUNCHER_SKIN_OUTPUTS} ${LAUNCHER_SKIN_DIR}/preview.png
  COMMAND ${LAUNCHER_SKIN_PYTHON} ${skin_script} ${LAUNCHER_SKIN_DIR}
  # The preview shows the notice from the built-in settings.
  DEPENDS ${skin_script} ${CMAKE_CURRENT_LIST_DIR}/../SETUP.INI
  COMMENT "Drawing the start-up window's skin"
  VERBATIM)
add_custom_target(launcher_skin DEPENDS ${LAUNCHER_SKIN_OUTPUTS})
