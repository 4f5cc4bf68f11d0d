# Helpers for the package suites: small packages with a recording `install`,
# assembled by package/assemble onto the real launcher.
# The paths below are read by the suites that load this file.
# shellcheck disable=SC2034

load "${BATS_TEST_DIRNAME}/../../tests/lib/common"

ASSEMBLE="$KORVEL_SOURCE_DIR/package/assemble"
TOOL="$KORVEL_SOURCE_DIR/package/korvel-package"
LAUNCHER="$KORVEL_BUILD_DIR/launcher/launcher"
PACKAGE="$KORVEL_BUILD_DIR/Korvel_installer.lin"
STAGED="$KORVEL_BUILD_DIR/package/archive"

# Writes an archive root whose `install` records, under $RECORD (a directory
# given through the environment), its arguments (NUL-separated), its working
# directory, its own directory and what LaunchParams.cfg it sees; then exits
# with $1.
fake_root() { # <dir> [install-status]
  local dir=$1 status=${2:-0}
  mkdir -p "$dir/Korvel"
  cat >"$dir/install" <<EOF
#!/bin/bash
: >"\$RECORD/args"
((\$# == 0)) || printf '%s\0' "\$@" >"\$RECORD/args"
pwd >"\$RECORD/cwd"
dirname "\$0" >"\$RECORD/extraction-dir"
cat LaunchParams.cfg >"\$RECORD/params" 2>/dev/null
exit $status
EOF
  chmod 0755 "$dir/install"
  echo "from the archive" >"$dir/LaunchParams.cfg"
}

# Assembles a package from a root; extra arguments go to assemble first.
make_package() { # <root> <out> [assemble-option...]
  local root=$1 out=$2
  shift 2
  "$ASSEMBLE" "$@" "$LAUNCHER" "$root" "$out"
}

# The payload header as assemble makes it, for an archive of that unpacked
# size where given (the size is a number of the header's, so the header of a
# package matches only with its own).
make_header() { # <out> [unpacked size]
  "$ASSEMBLE" --unpacked-size "${2:-0}" --header-only "$1"
}

# The line of a payload where its archive begins, as its header names it.
archive_line() { # <payload>
  sed -n 's/^readonly ARCHIVE_LINE=\([0-9][0-9]*\)$/\1/p;T;q' "$1"
}

# Compressed archive of a root, as assemble would put it behind the header.
make_archive() { # <root> <out.tar.bz2>
  local pkg="$BATS_TEST_TMPDIR/archive-source.lin" start
  make_package "$1" "$pkg"
  objcopy --dump-section ".payload=$2.payload" "$pkg"
  start=$(archive_line "$2.payload")
  tail -n "+$start" "$2.payload" >"$2"
}

# Runs a package from the directory $RUN_DIR with TMPDIR=$RUN_TMP, as `run`
# does, so the tests can look at what it left behind.
run_package() { # <package> [arg...]
  local pkg=$1
  shift
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  run env TMPDIR="$RUN_TMP" RECORD="$RECORD" bash -c 'cd "$1" && shift && exec "$@"' _ "$RUN_DIR" "$pkg" "$@"
}

# The arguments install recorded, one per line.
recorded_args() {
  tr '\0' '\n' <"$RECORD/args"
}

setup_run_dirs() {
  RECORD="$BATS_TEST_TMPDIR/record"
  RUN_DIR="$BATS_TEST_TMPDIR/start here"
  RUN_TMP="$BATS_TEST_TMPDIR/tmp dir"
  mkdir -p "$RECORD" "$RUN_DIR" "$RUN_TMP"
}

# Sets one field of the .payload section header in place, through
# korvel-package's own reading of the ELF headers.
patch_section_field() { # <file> <field: flags|addralign> <value>
  /usr/bin/python3 - "$TOOL" "$@" <<'EOF'
import importlib.machinery, importlib.util, sys
tool, path, field, value = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4], 0)
loader = importlib.machinery.SourceFileLoader("korvel_package", tool)
package = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
loader.exec_module(package)
data = bytearray(open(path, "rb").read())
package.set_section_field(data, package.PAYLOAD_NAME, field, value)
open(path, "wb").write(data)
EOF
}
