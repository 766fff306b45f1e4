# Where the program's own files are installed, relative to the program.
include(GNUInstallDirs)
# A private folder under the multiarch one where there is one (Debian's place for a package's own
# objects; directly under lib the package tools would also run ldconfig on install for nothing).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(KELVARA_MODULE_INSTALL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/kelvara)
else()
  set(KELVARA_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kelvara)
endif()
# The installed module folder relative to the installed program.
file(RELATIVE_PATH KELVARA_MODULE_RELATIVE_DIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${KELVARA_MODULE_INSTALL_DIR})
