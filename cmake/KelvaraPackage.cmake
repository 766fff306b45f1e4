# `make deb`: a Debian package of what `make install` installs, under /usr. Its library dependencies
# come from dpkg-shlibdeps over the program; what it loads without linking is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VENDOR Kelvara)
set(CPACK_PACKAGE_CONTACT "Kelvara developers <developers@kelvara.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Screen recorder and video editor")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Screen recorder and video editor\n Records a display, a window or an area with sound, cameras, pointer, clicks and\n keys, and turns the recording into a polished video in its editor.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked: Qt's image plugins (WebP, TIFF backgrounds), the English
# data of text recognition and the libraries opened by soname on first use (filter graphs, HEIF).
# The modules in lib/<arch>/kelvara are ELF files of the package, so dpkg-shlibdeps sees theirs.
get_property(_opened_packages GLOBAL PROPERTY KELVARA_OPENED_PACKAGES)
list(REMOVE_DUPLICATES _opened_packages)
list(JOIN _opened_packages ", " _opened_packages)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, tesseract-ocr-eng, ${_opened_packages}")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
