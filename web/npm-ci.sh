#!/bin/sh
# Installs the npm package described in SRC (its package.json and the package-lock.json that
# pins every version and checksum) into DEST in the build directory, with no install scripts
# run. Used for the page's terminal and for the suite's browser driver.
set -eu
src=$1
dest=$2
mkdir -p "$dest"
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
if ! npm ci --ignore-scripts --prefer-offline --no-audit --no-fund --loglevel=error; then
  echo "npm ci of $src/package-lock.json failed: the npm registry (or npm's cache) is needed" \
       "to build the web page; configure with -DHALVORIA_WEB=OFF to build without it" >&2
  exit 1
fi
touch node_modules/.halvoria-installed
