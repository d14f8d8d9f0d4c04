#!/usr/bin/env bash
# Runs json-check on a few bodies and compares its output line by line.
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
printf '{"camera": 2}' > good.json
printf '{}' > missing.json
: > empty.json
set +e
out=$("$tool" CutIn good.json missing.json empty.json)
status=$?
set -e
expected=$'good.json\tok\nmissing.json\tmissing field `camera` at line 1 column 2\nempty.json\tEOF while parsing a value at line 1 column 0'
if [[ "$out" != "$expected" || $status -ne 1 ]]; then
  printf 'unexpected output (status %s):\n%s\n' "$status" "$out" >&2
  exit 1
fi
[[ "$("$tool" TransposeIn empty.json)" == $'empty.json\tok' ]] || { echo "empty transpose body refused" >&2; exit 1; }
printf '{"format":"f","title":"T"}' > service.json
[[ "$("$tool" ServiceFile service.json)" == $'service.json\tmissing field `items` at line 1 column 26' ]] ||
  { echo "service file refusal differs" >&2; exit 1; }
printf '{"format":"zintrax.backup.v1","created_unix":-1,"files":[]}' > backup.json
[[ "$("$tool" BackupManifest backup.json)" == $'backup.json\tinvalid value: integer `-1`, expected u64 at line 1 column 47' ]] ||
  { echo "backup manifest refusal differs" >&2; exit 1; }
printf '{"video": {"kind": "capture"}}' > stream.json
[[ "$("$tool" StreamConfigIn stream.json)" == $'stream.json\tmissing field `device` at line 1 column 30' ]] ||
  { echo "stream config refusal differs" >&2; exit 1; }
printf '["#000", "#fff", "#fc0"]' > theme.json
[[ "$("$tool" SlideTheme theme.json)" == $'theme.json\tinvalid length 3, expected struct SlideTheme with 11 elements at line 1 column 24' ]] ||
  { echo "slide theme refusal differs" >&2; exit 1; }
printf '{"font_size": 48.0}' > config.json
printf '{"font_size": 48,}' > config-text.json
[[ "$("$tool" ConfigRequest config.json config-text.json)" == $'config.json\tinvalid type: floating point `48.0`, expected u32\nconfig-text.json\ttrailing comma at line 1 column 18' ]] ||
  { echo "config request refusal differs" >&2; exit 1; }
printf '["demo", ["en"]]' > start.json
[[ "$("$tool" StartRequest start.json)" == $'start.json\tok' ]] || { echo "start request refused" >&2; exit 1; }
if "$tool" NoSuchRecord good.json 2>/dev/null; then echo "unknown record accepted" >&2; exit 1; fi
if "$tool" CutIn no-such-file.json 2>/dev/null; then echo "missing file accepted" >&2; exit 1; fi
echo ok
