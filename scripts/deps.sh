# Sourced by run.sh and test.sh: installs the Debian packages the build needs when any is missing.
OSTREL_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld python3
  zlib1g-dev libjpeg62-turbo-dev libogg-dev libtheora-dev libvorbis-dev
  liblua5.1-0-dev lua5.1
  libsdl2-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0
  libdw-dev libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev libode-dev libstb-dev libbullet-dev
  liblitehtml-dev libfreetype-dev fonts-dejavu-core
  libcurl4-openssl-dev libssl-dev libsodium-dev python3-pyftpdlib
)

ostrel_install_deps() {
  local missing=()
  for p in "${OSTREL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
