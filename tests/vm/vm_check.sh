# Shared by the VM test scripts (sourced): the outcome of a harness run, and line
# checks over its output. Expects $out and $err to name the run's stdout and stderr.

# Exits 77 (skip) when the harness could not run QEMU, 1 when the guest failed.
vm_run_outcome() {
  if [ "$1" = 125 ]; then
    echo "SKIP: the VM harness could not run QEMU or the guest here:"
    tail -n 15 "$err"
    exit 77
  fi
  if [ "$1" != 0 ]; then
    echo "FAIL: the VM run ended with status $1"
    cat "$out"
    tail -n 30 "$err"
    exit 1
  fi
}

fails=0
expect() {  # a line that must be in the output, exactly
  if grep -Fqx -- "$1" "$out"; then echo "ok: $1"; else echo "MISSING: $1"; fails=$((fails + 1)); fi
}
expect_re() {  # a line matching an extended regular expression
  if grep -Eqx -- "$1" "$out"; then echo "ok: /$1/"; else echo "MISSING: /$1/"; fails=$((fails + 1)); fi
}
