#!/usr/bin/env bash
# Makes the tests' release key in DIR (once: an existing pair is kept) with the openssl command
# rather than tavrin-publish keygen, so that the publisher's reading of the key file and the
# launcher's reading of release.pub are checked against files made by another program:
# release.key (PKCS#8 PEM, mode 0600) and release.pub ("tavrin-release-key ecdsa-p256-sha256 "
# and the uncompressed point in hex).
set -euo pipefail
dir=${1:?usage: make-release-key.sh DIR}
mkdir -p "$dir"
cd "$dir"
[ -s release.key ] && [ -s release.pub ] && exit 0
umask 077
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out release.key 2>/dev/null
# The DER SubjectPublicKeyInfo of a P-256 key ends in the 65 bytes of its uncompressed point.
point=$(openssl pkey -in release.key -pubout -outform DER 2>/dev/null | tail -c 65 | od -An -v -tx1 | tr -d ' \n')
umask 022
printf 'tavrin-release-key ecdsa-p256-sha256 %s\n' "$point" > release.pub
