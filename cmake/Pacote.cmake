# Installation layout and the Debian package (CPack). `./setup.sh pacote`
# writes build/lumivo-backup_<versão>_amd64.deb.
#
#   /usr/lib/lumivo-backup/LumivoBackup      the program (and the mark file that
#                                            sends the data to the user's folder)
#   /usr/bin/lumivo-backup                   link to the program
#   /usr/share/lumivo-backup/                database creation script and tool
#   /usr/share/applications, icons/hicolor   menu entry and icon
#   /lib/systemd/system/lumivo-backup.service  installed, not enabled
if(NOT LUMIVO_BUILD_APP OR NOT UNIX OR APPLE)
  return()
endif()

set(LUMIVO_PACOTE lumivo-backup)
set(_programa lib/${LUMIVO_PACOTE})
set(_dados share/${LUMIVO_PACOTE})
set(_gerado ${CMAKE_BINARY_DIR}/pacote-arquivos)
file(MAKE_DIRECTORY ${_gerado})

install(TARGETS LumivoBackup RUNTIME DESTINATION ${_programa})
install(FILES packaging/LumivoBackup.instalado DESTINATION ${_programa})
file(CREATE_LINK ../${_programa}/LumivoBackup ${_gerado}/${LUMIVO_PACOTE} SYMBOLIC)
install(FILES ${_gerado}/${LUMIVO_PACOTE} DESTINATION bin)
install(FILES db/LumivoBackup_CreateDB.sql DESTINATION ${_dados})
install(PROGRAMS db/create-db.sh DESTINATION ${_dados})
install(FILES packaging/lumivo-backup.desktop DESTINATION share/applications)
install(FILES resources/LumivoBackup.png DESTINATION share/icons/hicolor/64x64/apps RENAME ${LUMIVO_PACOTE}.png)
install(FILES packaging/lumivo-backup.service DESTINATION /lib/systemd/system)

# Documentation: copyright, changelog and manual page, compressed without a
# time stamp.
find_program(LUMIVO_GZIP gzip REQUIRED)
set(VERSAO ${PROJECT_VERSION})
configure_file(packaging/changelog.in ${_gerado}/changelog @ONLY)
configure_file(packaging/lumivo-backup.1 ${_gerado}/${LUMIVO_PACOTE}.1 @ONLY)
foreach(_f changelog ${LUMIVO_PACOTE}.1)
  add_custom_command(OUTPUT ${_gerado}/${_f}.gz
    COMMAND ${LUMIVO_GZIP} -n -9 -c ${_gerado}/${_f} > ${_gerado}/${_f}.gz
    DEPENDS ${_gerado}/${_f} VERBATIM)
endforeach()
add_custom_target(lumivo_pacote_docs ALL DEPENDS ${_gerado}/changelog.gz ${_gerado}/${LUMIVO_PACOTE}.1.gz)
install(FILES ${_gerado}/changelog.gz packaging/copyright DESTINATION share/doc/${LUMIVO_PACOTE})
install(FILES ${_gerado}/${LUMIVO_PACOTE}.1.gz DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${LUMIVO_PACOTE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumivo Sistemas")
set(CPACK_PACKAGE_CONTACT "Lumivo Sistemas <suporte@lumivo.com.br>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Lumivo Sistemas <suporte@lumivo.com.br>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.lumivo.com.br/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "gerenciador de backup do ERP Lumivo")
# The summary is the first line of the control file's description; this text
# follows it, each line indented by CPack.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Faz o backup do banco de dados Firebird, das pastas e dos documentos
fiscais do ERP Lumivo, por agenda semanal ou sob demanda, para pastas locais,
de rede ou na nuvem (rclone), com histórico, log de eventos, alertas por
e-mail e registro no CRM. Fica na área de notificação da área de trabalho
ou roda como serviço do sistema em servidores sem área de trabalho.")
# Libraries the program links come from dpkg-shlibdeps; the tools it runs,
# the embedded database engine and the database plug-in of Qt (loaded at run
# time) are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "firebird3.0-utils, firebird3.0-server-core, libqt6sql6-ibase, rclone, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

# The package in the test run: built and inspected, then installed, upgraded
# and removed on this machine (root only; skipped otherwise).
if(LUMIVO_BUILD_TESTS)
  add_test(NAME pacote_conteudo COMMAND ${CMAKE_SOURCE_DIR}/tests/pacote/pacote_conteudo.sh ${CMAKE_BINARY_DIR})
  add_test(NAME pacote_instalacao COMMAND ${CMAKE_SOURCE_DIR}/tests/pacote/pacote_instalacao.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(pacote_conteudo PROPERTIES FIXTURES_SETUP lumivo_pacote TIMEOUT 900 LABELS pacote)
  set_tests_properties(pacote_instalacao PROPERTIES FIXTURES_REQUIRED lumivo_pacote TIMEOUT 900 LABELS pacote
                       SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()
