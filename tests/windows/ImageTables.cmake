# Reads the PE tables of the Windows build with objdump on the build machine:
#   - bmpfilter.dll exports exactly fltDeletePage, fltInfo, fltLoad, fltSave, by their plain
#     names, and imports nothing but system DLLs and zelcore.dll, taking zelcore's functions by
#     name;
#   - zelcore.dll exports the kernel's C interface by the same undecorated names as elsewhere,
#     and does not define the system's loader or movable memory;
#   - bmpf.dll (the C API) exports exactly the calls its .def file names and imports nothing but
#     system DLLs and zelcore.dll;
#   - no binary needs the compiler's runtime DLLs (libstdc++, libgcc, winpthread);
#   - no binary registers a thread_local destructor (__cxa_thread_atexit in its symbol table):
#     with the emulated TLS of this toolchain such a destructor runs on storage already freed at
#     the thread's exit, and a fault there leaves the threads library's key lock held, so that
#     the process hangs in its exit (host/lib/kernelside/SaveCallbacks.cpp).
# cmake -DOBJDUMP=... -DBIN=<build>/bin -P ImageTables.cmake
cmake_minimum_required(VERSION 3.20)

set(system_dlls KERNEL32.dll msvcrt.dll ntdll.dll ADVAPI32.dll USER32.dll SHELL32.dll ucrtbase.dll)
string(TOLOWER "${system_dlls}" system_dlls)
set(failures "")

function(read_tables file)
  execute_process(COMMAND ${OBJDUMP} -p ${BIN}/${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${file}")
  endif()
  # Square brackets would hold lists together: "[n]" becomes "<n>".
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  # Exports: the lines "<   n> name" after "<Ordinal/Name Pointer> Table".
  set(exports "")
  string(FIND "${text}" "<Ordinal/Name Pointer> Table" at)
  if(at GREATER -1)
    string(SUBSTRING "${text}" ${at} -1 tail)
    string(REGEX MATCH "Table\n(\t< *[0-9]+> [^\n]*\n)*" block "${tail}")
    string(REGEX MATCHALL "> [^\n]+" names "${block}")
    foreach(n IN LISTS names)
      string(SUBSTRING "${n}" 2 -1 n)
      list(APPEND exports "${n}")
    endforeach()
  endif()
  # Imports: every "DLL Name: x", with the names imported from it (hint/name lines).
  string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${text}")
  set(imports "")
  foreach(d IN LISTS dlls)
    string(SUBSTRING "${d}" 10 -1 d)
    list(APPEND imports "${d}")
  endforeach()
  set(${file}_exports "${exports}" PARENT_SCOPE)
  set(${file}_imports "${imports}" PARENT_SCOPE)
  set(${file}_text "${text}" PARENT_SCOPE)
endfunction()

macro(fail what)
  list(APPEND failures "${what}")
endmacro()

# Imports allowed: system DLLs, plus the listed project DLLs.
function(check_imports file)
  foreach(d IN LISTS ${file}_imports)
    string(TOLOWER "${d}" lower)
    if(lower IN_LIST system_dlls OR lower MATCHES "^api-ms-win-" OR d IN_LIST ARGN)
      continue()
    endif()
    list(APPEND failures "${file} imports ${d}")
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(f bmpfilter.dll zelcore.dll ZELVIEW.DLL bmpf.exe bmpf_tests.exe bmpf.dll)
  if(NOT EXISTS ${BIN}/${f})
    message(FATAL_ERROR "${BIN}/${f} is missing")
  endif()
  read_tables(${f})
endforeach()

# file exports exactly the names that follow, in any order.
function(check_exports file)
  set(expected ${ARGN})
  list(SORT expected)
  set(got ${${file}_exports})
  list(SORT got)
  if(NOT got STREQUAL expected)
    list(APPEND failures "${file} exports [${got}], expected [${expected}]")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

# The filter.
check_exports(bmpfilter.dll fltDeletePage fltInfo fltLoad fltSave)
check_imports(bmpfilter.dll zelcore.dll)
if(NOT "zelcore.dll" IN_LIST bmpfilter.dll_imports)
  fail("bmpfilter.dll does not import zelcore.dll")
endif()
# The functions taken from zelcore.dll, by name: the block after "DLL Name: zelcore.dll" up to
# the next blank line, one "<hint> <name>" line each (an import by ordinal has no name).
string(REGEX MATCH "DLL Name: zelcore\\.dll\n[^\n]*\n(\t[^\n]+\n)*" zblock "${bmpfilter.dll_text}")
string(REGEX MATCHALL "\n\t[0-9a-f]+\t *[0-9]+ +[A-Za-z_][A-Za-z0-9_]*" zlines "${zblock}")
set(from_zelcore "")
foreach(l IN LISTS zlines)
  string(REGEX REPLACE ".* ([A-Za-z_][A-Za-z0-9_]*)$" "\\1" n "${l}")
  list(APPEND from_zelcore ${n})
endforeach()
string(REGEX MATCH "<none>|Ordinal" by_ordinal "${zblock}")
if(NOT from_zelcore OR by_ordinal)
  fail("bmpfilter.dll does not import zelcore.dll's functions by name:\n${zblock}")
endif()
foreach(n IN LISTS from_zelcore)
  if(n MATCHES "^(LoadLibrary|FreeLibrary|GetProcAddress|Global)")
    fail("bmpfilter.dll takes ${n} from zelcore.dll instead of the system")
  endif()
endforeach()

# The kernel.
set(kernel_api FileOpen FileClose FileRead FileWrite FileSeek MemAlloc MemFree MemSet MemCopy
  MemCompare InitBitmap AllocateBitmap CreateBitmap FillBitmap AccessBitmap ReleaseBitmap
  PutBitmapRow GetBitmapRow FreeBitmap SetBitmapPalette DefaultPalette TrackGlobal FreeGlobal
  BindDisplay)
foreach(n IN LISTS kernel_api)
  if(NOT n IN_LIST zelcore.dll_exports)
    fail("zelcore.dll does not export ${n}")
  endif()
endforeach()
foreach(n IN LISTS zelcore.dll_exports)
  if(NOT n IN_LIST kernel_api AND NOT n MATCHES "^zc[A-Z]")
    fail("zelcore.dll exports ${n}, which is neither a kernel service nor a zc diagnostic")
  endif()
endforeach()
check_imports(zelcore.dll)
check_imports(ZELVIEW.DLL zelcore.dll)
check_imports(bmpf.exe zelcore.dll)
check_imports(bmpf_tests.exe zelcore.dll bmpf.dll)

# Thread-local state is trivially destructible everywhere. The binaries keep their symbol
# tables in this tree; one without any would pass unseen, so the start-up symbol must be there.
foreach(f bmpfilter.dll zelcore.dll ZELVIEW.DLL bmpf.exe bmpf_tests.exe bmpf.dll)
  execute_process(COMMAND ${OBJDUMP} -t ${BIN}/${f} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT symbols MATCHES "[ \t](DllMainCRTStartup|mainCRTStartup)\n")
    fail("${f} has no symbol table to check for thread_local destructors")
  elseif(symbols MATCHES "[ \t]__cxa_thread_atexit\n")
    fail("${f} registers a thread_local destructor (__cxa_thread_atexit is linked in)")
  endif()
endforeach()

# The C API: the names of its .def file, no more and no fewer.
file(STRINGS ${SOURCE}/host/capi/bmpf.def def_lines REGEX "^  bmpf_")
set(expected "")
foreach(l IN LISTS def_lines)
  string(STRIP "${l}" l)
  list(APPEND expected "${l}")
endforeach()
check_exports(bmpf.dll ${expected})
check_imports(bmpf.dll zelcore.dll)

message(STATUS "bmpfilter.dll exports: ${bmpfilter.dll_exports}")
message(STATUS "bmpfilter.dll imports: ${bmpfilter.dll_imports}")
message(STATUS "bmpfilter.dll takes from zelcore.dll: ${from_zelcore}")
list(LENGTH zelcore.dll_exports count)
message(STATUS "zelcore.dll exports ${count}: ${zelcore.dll_exports}")
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "PE tables:\n  ${text}")
endif()
