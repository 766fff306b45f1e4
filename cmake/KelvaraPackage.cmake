# `make deb`: a Debian package of what `make install` installs, under /usr. Its library dependencies,
# with their versions, come from dpkg-shlibdeps over the program and its modules; what it loads
# that is not a library is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VENDOR Kelvara)
set(CPACK_PACKAGE_CONTACT "Kelvara developers <developers@kelvara.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Screen recorder and video editor")
# The extended description alone: the synopsis is the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Records a display, a window or an area with sound, cameras, pointer, clicks\nand keys, and turns the recording into a polished video in its editor.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked: Qt's image plugins (WebP, TIFF backgrounds) and the
# English data of text recognition.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, tesseract-ocr-eng")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
