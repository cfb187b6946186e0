# Checks that a type library written by widl carries the GUIDs of its IDL, and
# mends it where it does not. Seen with Debian's widl: the LIBID lands in the
# file with a wrong last byte while the other 15 bytes are right.
#   cmake -DTLB=file.tlb -DGUIDS="LIBID;CLSID;..." -P MendTypeLib.cmake
# A GUID is looked for in its binary form (Data1 to Data3 little-endian, then
# the eight bytes of Data4). A GUID whose first 15 bytes are found once with
# another last byte gets that byte written; anything else missing fails.
cmake_minimum_required(VERSION 3.21)

function(guid_to_hex guid out)
  string(TOLOWER "${guid}" g)
  string(REPLACE "-" "" g "${g}")
  set(hex "")
  # Data1: 4 bytes, Data2 and Data3: 2 bytes each, reversed.
  foreach(range "6;4;2;0" "10;8" "14;12")
    foreach(pos ${range})
      string(SUBSTRING "${g}" ${pos} 2 byte)
      string(APPEND hex "${byte}")
    endforeach()
  endforeach()
  string(SUBSTRING "${g}" 16 16 tail)
  string(APPEND hex "${tail}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# Every even-aligned occurrence of needle in hay (hex text), as byte offsets.
function(find_bytes hay needle out)
  set(found "")
  set(rest "${hay}")
  set(base 0)
  while(TRUE)
    string(FIND "${rest}" "${needle}" pos)
    if(pos EQUAL -1)
      break()
    endif()
    math(EXPR abs "${base} + ${pos}")
    math(EXPR odd "${abs} % 2")
    if(odd EQUAL 0)
      math(EXPR byteOffset "${abs} / 2")
      list(APPEND found ${byteOffset})
    endif()
    math(EXPR next "${pos} + 1")
    string(SUBSTRING "${rest}" ${next} -1 rest)
    math(EXPR base "${abs} + 1")
  endwhile()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${TLB}")
  message(FATAL_ERROR "type library ${TLB} not found")
endif()

foreach(guid ${GUIDS})
  file(READ "${TLB}" content HEX)
  guid_to_hex("${guid}" full)
  find_bytes("${content}" "${full}" exact)
  if(exact)
    continue()
  endif()
  string(SUBSTRING "${full}" 0 30 prefix)
  string(SUBSTRING "${full}" 30 2 lastByte)
  find_bytes("${content}" "${prefix}" near)
  list(LENGTH near count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${TLB}: GUID {${guid}} not found (${count} near matches)")
  endif()
  list(GET near 0 offset)
  math(EXPR at "${offset} + 15")
  message(STATUS "${TLB}: mending the last byte of {${guid}} at offset ${at}")
  # POSIX printf takes octal escapes only.
  math(EXPR value "0x${lastByte}")
  math(EXPR d0 "${value} / 64")
  math(EXPR d1 "(${value} / 8) % 8")
  math(EXPR d2 "${value} % 8")
  execute_process(
    COMMAND sh -c "printf '\\${d0}${d1}${d2}' | dd of='${TLB}' bs=1 seek=${at} conv=notrunc status=none"
    RESULT_VARIABLE rc)
  file(READ "${TLB}" content HEX)
  find_bytes("${content}" "${full}" exact)
  if(NOT rc EQUAL 0 OR NOT exact)
    message(FATAL_ERROR "${TLB}: could not mend GUID {${guid}}")
  endif()
endforeach()
