"""The lab's kernel: Debian's own (linux-image-<version>-amd64), fetched with
`apt-get download`, unpacked and given its modules.dep, never installed. Kept
in TARVIK_LAB_CACHE (default /var/cache/tarvik-lab), one folder a version.
"""
import glob
import os
import shutil
import subprocess
import tempfile

from lab.errors import LabError, LabUnavailable, lab_log

QEMU = "qemu-system-x86_64"
BUSYBOX = "/bin/busybox"
DEFAULT_CACHE = "/var/cache/tarvik-lab"


def cache_dir():
    return os.environ.get("TARVIK_LAB_CACHE", DEFAULT_CACHE)


def cached_kernels(cache=None):
    """Versions ready in the cache, newest first."""
    cache = cache or cache_dir()
    ready = [os.path.basename(os.path.dirname(p)) for p in glob.glob(os.path.join(cache, "*", ".ready"))]
    return sorted(ready, reverse=True)


def kernel_package():
    """The linux-image-<version>-amd64 package that linux-image-amd64 names."""
    def depends():
        out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True)
        for line in out.stdout.splitlines():
            words = line.split()
            if len(words) == 2 and words[0] == "Depends:" and words[1].startswith("linux-image-"):
                return words[1]
        return None
    name = depends()
    if name is None and os.geteuid() == 0:
        subprocess.run(["apt-get", "update", "-qq"], check=False)
        name = depends()
    if name is None:
        raise LabUnavailable("apt-cache does not know linux-image-amd64 (run apt-get update)")
    return name


def prepare_kernel(cache=None):
    """Fetches and unpacks Debian's kernel into the cache unless one is there;
    returns its version (e.g. 6.1.0-58-amd64)."""
    cache = cache or cache_dir()
    ready = cached_kernels(cache)
    if ready:
        return ready[0]
    package = kernel_package()
    version = package[len("linux-image-"):]
    os.makedirs(cache, exist_ok=True)
    work = tempfile.mkdtemp(prefix="fetch-", dir=cache)
    try:
        lab_log("fetching", package)
        subprocess.run(["apt-get", "download", "-o", "APT::Sandbox::User=root", package], cwd=work,
                       check=True, stdout=subprocess.DEVNULL)
        deb, = glob.glob(os.path.join(work, "*.deb"))
        root = os.path.join(work, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        os.unlink(deb)
        moddir = os.path.join(root, "lib/modules", version)
        if not os.path.isdir(moddir) or not os.path.exists(os.path.join(root, "boot", "vmlinuz-" + version)):
            raise LabError("%s holds no kernel %s" % (package, version))
        subprocess.run(["depmod", "-b", root, version], check=True)
        open(os.path.join(root, ".ready"), "w").close()
        target = os.path.join(cache, version)
        shutil.rmtree(target, ignore_errors=True)
        os.rename(root, target)
        # The guest reads the modules over 9p as whoever the tests run as.
        os.chmod(target, 0o755)
        os.chmod(cache, 0o755)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    lab_log("kernel", version, "ready in", cache)
    return version


def find_kernel():
    """(version, kernel root dir); fetches the kernel when none is cached."""
    if shutil.which(QEMU) is None:
        raise LabUnavailable("%s is not installed (package qemu-system-x86)" % QEMU)
    if not os.path.exists(BUSYBOX):
        raise LabUnavailable("%s is missing (package busybox-static)" % BUSYBOX)
    cache = cache_dir()
    if not cached_kernels(cache):
        try:
            prepare_kernel(cache)
        except (OSError, subprocess.CalledProcessError, LabError) as e:
            raise LabUnavailable("no kernel in %s and fetching one failed: %s (run scripts/install-deps.sh)"
                                 % (cache, e))
    version = cached_kernels(cache)[0]
    return version, os.path.join(cache, version)
