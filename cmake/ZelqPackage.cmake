# The installed program and its .deb.
#
# <prefix>/lib/zelq/   the program folder: ZELQ, Corvane and everything they read beside
#                      themselves (languages, skin, the diagnostic tool's help)
# <prefix>/bin/zelq    starts ZELQ there
# <prefix>/share/      the desktop entry, the icons at every hicolor size, AppStream metadata
#
# `cpack -G DEB` (./run package) makes the .deb; its library dependencies come from
# dpkg-shlibdeps, the parts loaded at run time (the web engine's process and data, the SVG
# plugins, the skins' font) are named here.
set(ZELQ_INSTALL_PROGRAM_DIR lib/zelq)

install(TARGETS ZELQ Corvane zelq-webpane RUNTIME DESTINATION ${ZELQ_INSTALL_PROGRAM_DIR})
install(TARGETS zelq_webpane_module LIBRARY DESTINATION ${ZELQ_INSTALL_PROGRAM_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/languages/ DESTINATION ${ZELQ_INSTALL_PROGRAM_DIR}/languages)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/skin/Default/ DESTINATION ${ZELQ_INSTALL_PROGRAM_DIR}/skin/Default)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/diagnostic/help/ DESTINATION ${ZELQ_INSTALL_PROGRAM_DIR}/ZELQhelper_cn)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/zelq.sh DESTINATION bin RENAME zelq)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/zelq.desktop DESTINATION share/applications)
configure_file(${PROJECT_SOURCE_DIR}/packaging/tv.zelq.ZELQ.metainfo.xml
               ${CMAKE_BINARY_DIR}/packaging/tv.zelq.ZELQ.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tv.zelq.ZELQ.metainfo.xml DESTINATION share/metainfo)

# The icon at every size desktops ask for, drawn from the logo.
set(ZELQ_LOGO ${PROJECT_SOURCE_DIR}/skin/Default/icons/logo.svg)
install(FILES ${ZELQ_LOGO} DESTINATION share/icons/hicolor/scalable/apps RENAME zelq.svg)
find_program(ZELQ_RSVG_CONVERT rsvg-convert)
set(ZELQ_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(ZELQ_ICON_FILES)
foreach(size IN LISTS ZELQ_ICON_SIZES)
  set(png ${CMAKE_BINARY_DIR}/packaging/icons/${size}/zelq.png)
  if(ZELQ_RSVG_CONVERT)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}
      COMMAND ${ZELQ_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${ZELQ_LOGO}
      DEPENDS ${ZELQ_LOGO}
      COMMENT "Drawing the ${size} px program icon")
    list(APPEND ZELQ_ICON_FILES ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endif()
endforeach()
if(ZELQ_RSVG_CONVERT)
  add_custom_target(zelq_icons ALL DEPENDS ${ZELQ_ICON_FILES})
else()
  message(STATUS "rsvg-convert missing: only the scalable program icon is installed")
endif()

set(CPACK_PACKAGE_NAME zelq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZELQ")
set(CPACK_PACKAGE_CONTACT "ZELQ developers <dev@zelq.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live network television client with a three-day guide")
set(CPACK_PACKAGE_DESCRIPTION "ZELQ plays the live channels of a network television operator, shows them by
type with the programmes running now and next, and a three-day guide for each channel. Corvane,
its diagnostic tool, checks the computer and the network.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6webenginecore6-bin, libqt6webengine6-data, libqt6svg6, fonts-noto-cjk, pci.ids")
# Qt loads its platform plugins at run time, so no library dependency names the Wayland one;
# without it a Wayland session runs the program through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_GENERATOR DEB)
include(CPack)
