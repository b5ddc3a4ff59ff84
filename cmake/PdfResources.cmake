# The PDF reader reads predefined CMaps (and the files that map their CIDs
# to Unicode) from "resources/" under its working folder. Debian's
# poppler-data ships them, one folder per character collection; this makes
# the flat folder the reader expects as symlinks into that package, once in
# the build folder and once beside every program that reads PDF files.
# Configuring fails when a file is missing, so a machine without the package
# is caught here instead of by failing documents.

set(BR_PDF_CMAP_NAMES
  # Adobe-GB1
  GB-EUC-H GB-EUC-V GBpc-EUC-H GBpc-EUC-V GBK-EUC-H GBK-EUC-V GBK2K-H GBK2K-V
  UniGB-UCS2-H UniGB-UCS2-V UniGB-UTF16-H UniGB-UTF16-V Adobe-GB1-UCS2
  # Adobe-CNS1
  B5pc-H B5pc-V HKscs-B5-H HKscs-B5-V ETen-B5-H ETen-B5-V ETenms-B5-H ETenms-B5-V
  CNS-EUC-H CNS-EUC-V UniCNS-UCS2-H UniCNS-UCS2-V UniCNS-UTF16-H UniCNS-UTF16-V
  Adobe-CNS1-UCS2
  # Adobe-Japan1
  83pv-RKSJ-H 90ms-RKSJ-H 90ms-RKSJ-V 90msp-RKSJ-H 90msp-RKSJ-V 90pv-RKSJ-H
  Add-RKSJ-H Add-RKSJ-V EUC-H EUC-V Ext-RKSJ-H Ext-RKSJ-V H V UniJIS-UCS2-H
  UniJIS-UCS2-V UniJIS-UCS2-HW-H UniJIS-UCS2-HW-V UniJIS-UTF16-H UniJIS-UTF16-V
  Adobe-Japan1-UCS2
  # Adobe-Korea1
  KSC-EUC-H KSC-EUC-V KSCms-UHC-H KSCms-UHC-V KSCms-UHC-HW-H KSCms-UHC-HW-V
  KSCpc-EUC-H UniKS-UCS2-H UniKS-UCS2-V UniKS-UTF16-H UniKS-UTF16-V
  Adobe-Korea1-UCS2)

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_get_variable(BR_POPPLER_DATADIR poppler-data poppler_datadir)
endif()
if(NOT BR_POPPLER_DATADIR)
  set(BR_POPPLER_DATADIR /usr/share/poppler)
endif()

set(BR_PDF_RESOURCES ${CMAKE_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${BR_PDF_RESOURCES})
foreach(name ${BR_PDF_CMAP_NAMES})
  file(GLOB found LIST_DIRECTORIES false ${BR_POPPLER_DATADIR}/cMap/*/${name})
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "CMap file ${name} not found once under ${BR_POPPLER_DATADIR}/cMap "
                        "(${count} found); scripts/setup installs poppler-data")
  endif()
  file(CREATE_LINK ${found} ${BR_PDF_RESOURCES}/${name} SYMBOLIC)
endforeach()

# br_pdf_resources(FOLDER): FOLDER/resources points at the build's folder.
function(br_pdf_resources folder)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK ${BR_PDF_RESOURCES} ${folder}/resources SYMBOLIC)
endfunction()

# BRService and the developer tools (extract-text) run in their build
# folders; the PDF tests run in the build folder itself.
br_pdf_resources(${CMAKE_BINARY_DIR}/service)
br_pdf_resources(${CMAKE_BINARY_DIR}/tools)
