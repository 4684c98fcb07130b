# The manual page of rtpsim-profile must format without a single warning.
set -euo pipefail
warnings=$(groff -man -ww -z man/rtpsim-profile.1 2>&1)
if [[ -n "$warnings" ]]; then
  echo "$warnings"
  exit 1
fi
