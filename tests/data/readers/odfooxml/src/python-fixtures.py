# Makes openpyxl.xlsx (inline strings, no shared strings part) and
# python-docx.docx. Run with the Debian python (/usr/bin/python3), which sees
# the python3-openpyxl and python3-docx packages.
import datetime
import sys

import docx
import openpyxl

out = sys.argv[1]

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws["A1"] = "a"
ws["B1"] = "b"
ws["A2"] = 1.5
ws["C2"] = "gap before"
ws["A3"] = "=1+2"
wb.properties.creator = "Erin Sheet"
wb.properties.lastModifiedBy = "Finn Sheet"
wb.properties.created = datetime.datetime(2020, 1, 2, 3, 4, 5)
wb.properties.modified = datetime.datetime(2020, 6, 7, 8, 9, 10)
wb.save(out + "/openpyxl.xlsx")

d = docx.Document()
d.add_heading("Docx heading", 1)
p = d.add_paragraph("Plain ")
p.add_run("bold").bold = True
p.add_run(" tail")
t = d.add_table(rows=2, cols=2)
t.cell(0, 0).text = "k1"
t.cell(0, 1).text = "v1"
t.cell(1, 0).text = "k2"
t.cell(1, 1).text = "v2"
d.core_properties.author = "Gus Docx"
d.core_properties.created = datetime.datetime(2019, 5, 6, 7, 8, 9)
d.save(out + "/python-docx.docx")
