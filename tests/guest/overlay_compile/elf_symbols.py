"""Symbol sets of the overlay tests: a compiled library must need nothing the executable defines."""
import subprocess


def executable_symbols(path):
    out = subprocess.run(["nm", "--defined-only", path], stdout=subprocess.PIPE, check=True).stdout.decode()
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def undefined_dynamic(path):
    out = subprocess.run(["nm", "-D", "--undefined-only", path], stdout=subprocess.PIPE, check=True).stdout.decode()
    return {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
