"""What the Python test drivers and the benchmarks share: checks and waits
(checks), the adapter simulator (adapter_sim), a session of the real tarvik
(session, x_session) and an Xvfb of their own (xvfb).

The drivers import it as a package, with tests/ on the module path: ctest
sets PYTHONPATH for them (tests/CMakeLists.txt, tarvik_python_test) and
scripts/lib.sh does for the scripts. By hand:

    PYTHONPATH=tests python3 tests/app/qt/e2e_window.py --tarvik ... status_texts
"""
