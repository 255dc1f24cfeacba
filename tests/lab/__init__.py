"""The hardware lab: Debian's own kernel under qemu, with a USB FTDI adapter
(machine.py), and what its test files share. The test files import it as a
package, with tests/ on the module path (see tests/support/__init__.py):

    PYTHONPATH=tests python3 tests/lab/test_linux_lab.py --tarvik ...
"""
