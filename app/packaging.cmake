# Install layout for Linux: the program, its desktop entry and AppStream data, and the hicolor
# icons under the name the desktop entry asks for. Included by app/CMakeLists.txt after the
# kavro-desktop target exists.
set(KAVRO_APP_ID ir.kavro.desktop)
set(KAVRO_ICON_DIR ${CMAKE_CURRENT_LIST_DIR}/icons)

install(TARGETS kavro-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KAVRO_ICON_DIR}/${KAVRO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KAVRO_ICON_DIR}/${KAVRO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

function(kavro_install_hicolor_icon file size)
  install(FILES ${KAVRO_ICON_DIR}/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${KAVRO_APP_ID}.png)
endfunction()
kavro_install_hicolor_icon(32x32.png 32x32)
kavro_install_hicolor_icon(128x128.png 128x128)
kavro_install_hicolor_icon(128x128@2x.png 256x256)

# The command bridge's web-process half, where the program looks for it: ../lib/<program>/.
install(TARGETS kavro-shell-bridge LIBRARY DESTINATION lib/kavro-desktop/web-extensions)
