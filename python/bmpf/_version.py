"""The package's version: the project's own (CMakeLists.txt `project(... VERSION)`), which a
test keeps equal."""

__version__ = "2.2.0"
