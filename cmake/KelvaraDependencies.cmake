# Every third-party library Kelvara builds against; the Debian packages are listed in
# scripts/install-deps.sh.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Concurrent DBus)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample libavfilter)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)

if(KELVARA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
