# The layers of src/, lowest first, and what each may include. A layer sees only the layers below
# it (and itself); procedure/qt, the module's own windows, sees the procedure as well. The layer
# check (scripts/check-layers.cmake, the LayerCheck test) fails on an #include that points up a
# layer or on a system header that a layer must not know.
# "kolva" is the public C header (include/kolva/kolva.h), which declares the entry point; api is
# the C interface that hosts call, and the kolva program is one of those hosts. The desktop
# program (kolva-desktop) is the kolva program with windows: it runs the same command line. server
# is the statement service (kolva-server), a program beside cli whose session and option parsing
# it shares.
set(KOLVA_LAYERS kolva host schedule report procedure procedure/qt api cli desktop server)

set(KOLVA_LAYER_SEES_kolva kolva)
set(KOLVA_LAYER_SEES_host host)
set(KOLVA_LAYER_SEES_schedule host schedule)
set(KOLVA_LAYER_SEES_report host schedule report)
set(KOLVA_LAYER_SEES_procedure kolva host schedule report procedure)
set(KOLVA_LAYER_SEES_procedure/qt kolva host schedule report procedure procedure/qt)
set(KOLVA_LAYER_SEES_api kolva host schedule report procedure procedure/qt api)
# The kolva program shows no window (and loads no Qt): it hands the commands that show them to
# kolva-desktop, which runs the same command line with its windows.
set(KOLVA_LAYER_SEES_cli kolva host schedule report procedure api cli)
set(KOLVA_LAYER_SEES_desktop kolva host schedule report procedure procedure/qt api cli desktop)
set(KOLVA_LAYER_SEES_server kolva host schedule report procedure api cli server)

# System headers a layer must not include (a regular expression on the name inside <>): the
# host layer and the schedule know no windows or printing, the schedule no database driver and
# no format, the report no SQL.
set(KOLVA_LAYER_REFUSES_host "^(Q|cups/|cairo)")
set(KOLVA_LAYER_REFUSES_schedule "^(Q|cups/|cairo|ft2build|fontconfig/|sqlite3|libpq)")
set(KOLVA_LAYER_REFUSES_report "^(sqlite3|libpq)")
# The terminal program loads no Qt.
set(KOLVA_LAYER_REFUSES_cli "^Q")
