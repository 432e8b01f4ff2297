# Sourced (bash) by the release scripts: the one check that a file given as
# --pubkey is a minisign public key. A secret key passed there by mistake
# would be compiled into the program for everyone to read.
#
#   require_minisign_public_key FILE   exits 2 with a message unless FILE is
#                                      "untrusted comment: ..." and one base64
#                                      line of 42 bytes starting with "Ed"
require_minisign_public_key() {
  local file=$1 comment key lines
  [[ -f $file ]] || { echo "--pubkey: no such file: $file" >&2; exit 2; }
  lines=$(grep -c '' "$file" || true)
  comment=$(sed -n 1p "$file")
  key=$(sed -n 2p "$file" | tr -d '\r')
  if [[ $lines -ne 2 || $comment != "untrusted comment: "* ]] ||
    [[ $(printf '%s' "$key" | base64 -d 2>/dev/null | head -c2) != Ed ]] ||
    [[ $(printf '%s' "$key" | base64 -d 2>/dev/null | wc -c) -ne 42 ]]; then
    echo "--pubkey is not a minisign public key: $file" >&2
    exit 2
  fi
}
