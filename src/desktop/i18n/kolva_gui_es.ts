<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>kolva::gui</name>
    <message>
        <source>No printer is selected and the system has no default printer. Choose a printer in the output-device dialog, or &quot;Disco&quot; for a PDF.</source>
        <translation>No hay ninguna impresora elegida y el sistema no tiene impresora predeterminada. Elija una impresora en el diálogo de dispositivo de salida, o &quot;Disco&quot; para un PDF.</translation>
    </message>
    <message>
        <source>The printer %1 was not found.</source>
        <translation>No se encontró la impresora %1.</translation>
    </message>
    <message>
        <source>The printer %1 is stopped.</source>
        <translation>La impresora %1 está detenida.</translation>
    </message>
    <message>
        <source>The printer %1 is not accepting jobs.</source>
        <translation>La impresora %1 no está aceptando trabajos.</translation>
    </message>
    <message>
        <source>The folder %1 does not exist, so %2 could not be written. Choose an existing folder and print again.</source>
        <translation>La carpeta %1 no existe, así que no se pudo escribir %2. Elija una carpeta que exista e imprima de nuevo.</translation>
    </message>
    <message>
        <source>You may not write in the folder %1, so %2 could not be written. Choose another folder, or ask for the right to write there.</source>
        <translation>No tiene permiso para escribir en la carpeta %1, así que no se pudo escribir %2. Elija otra carpeta, o pida permiso para escribir en ella.</translation>
    </message>
    <message>
        <source>The disk of the folder %1 is full, so %2 could not be written. Free some space or choose another disk, and print again. Nothing was left half written.</source>
        <translation>El disco de la carpeta %1 está lleno, así que no se pudo escribir %2. Libere espacio o elija otro disco, e imprima de nuevo. No quedó nada escrito a medias.</translation>
    </message>
    <message>
        <source>There is no database file %1. Choose another, or create it with &quot;kolva init --db %1&quot;.</source>
        <translation>No existe el archivo de base de datos %1. Elija otro, o créelo con &quot;kolva init --db %1&quot;.</translation>
    </message>
    <message>
        <source>%1 is not a kolva database: its table %2 is missing. &quot;kolva init --db %1&quot; adds the tables.</source>
        <translation>%1 no es una base de datos de kolva: le falta la tabla %2. &quot;kolva init --db %1&quot; añade las tablas.</translation>
    </message>
    <message>
        <source>%1 is not an SQLite database.</source>
        <translation>%1 no es una base de datos SQLite.</translation>
    </message>
</context>
<context>
    <name>kolva::gui::DesktopUserInterface</name>
    <message>
        <source>The page images %1 to %2 and their index %3 were written.</source>
        <translation>Se escribieron las imágenes de página %1 a %2 y su índice %3.</translation>
    </message>
    <message>
        <source>Printing failed: %1</source>
        <translation>La impresión falló: %1</translation>
    </message>
    <message>
        <source>The statement was not completed</source>
        <translation>El estado de cuenta no se completó</translation>
    </message>
</context>
<context>
    <name>kolva::gui::DeviceDialogWindow</name>
    <message>
        <source>Output device</source>
        <translation>Dispositivo de salida</translation>
    </message>
    <message>
        <source>(no printer)</source>
        <translation>(sin impresora)</translation>
    </message>
    <message>
        <source>Choose the file</source>
        <translation>Elegir el archivo</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Salida</translation>
    </message>
    <message>
        <source>&amp;Destination:</source>
        <translation>&amp;Destino:</translation>
    </message>
    <message>
        <source>&amp;Printer:</source>
        <translation>&amp;Impresora:</translation>
    </message>
    <message>
        <source>&amp;Copies:</source>
        <translation>&amp;Copias:</translation>
    </message>
    <message>
        <source>&amp;Replace the report&apos;s fonts</source>
        <translation>&amp;Reemplazar las fuentes del reporte</translation>
    </message>
    <message>
        <source> pt</source>
        <translation> pt</translation>
    </message>
    <message>
        <source>&amp;Bold</source>
        <translation>&amp;Negrita</translation>
    </message>
    <message>
        <source>&amp;Italic</source>
        <translation>C&amp;ursiva</translation>
    </message>
    <message>
        <source>&amp;Underline</source>
        <translation>&amp;Subrayado</translation>
    </message>
    <message>
        <source>Font</source>
        <translation>Fuente</translation>
    </message>
    <message>
        <source>F&amp;ace:</source>
        <translation>&amp;Tipo de letra:</translation>
    </message>
    <message>
        <source>&amp;Size:</source>
        <translation>Ta&amp;maño:</translation>
    </message>
    <message>
        <source>Style:</source>
        <translation>Estilo:</translation>
    </message>
    <message>
        <source>C&amp;olour:</source>
        <translation>C&amp;olor:</translation>
    </message>
    <message>
        <source>&amp;Landscape</source>
        <translation>&amp;Orientación horizontal</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>Automático</translation>
    </message>
    <message>
        <source>The file name has %1 characters; a statement file name can have at most %2 — choose a shorter folder or name.</source>
        <translation>El nombre del archivo tiene %1 caracteres; el de un estado de cuenta puede tener como máximo %2 — elija una carpeta o un nombre más corto.</translation>
    </message>
    <message>
        <source>There is no printer to print on, and &quot;%1&quot; prints. Choose &quot;Disco&quot; to write a PDF, or set up a printer first.</source>
        <translation>No hay ninguna impresora y &quot;%1&quot; imprime. Elija &quot;Disco&quot; para escribir un PDF, o instale antes una impresora.</translation>
    </message>
    <message>
        <source>&amp;Base name:</source>
        <translation>Nombre &amp;base:</translation>
    </message>
    <message>
        <source>PDF &amp;file:</source>
        <translation>&amp;Archivo PDF:</translation>
    </message>
    <message>
        <source>folder/name, without extension</source>
        <translation>carpeta/nombre, sin extensión</translation>
    </message>
    <message>
        <source>folder/name.pdf</source>
        <translation>carpeta/nombre.pdf</translation>
    </message>
    <message>
        <source>Writes the statement as a PDF file when Print is pressed in the preview.</source>
        <translation>Escribe el estado de cuenta como archivo PDF al pulsar Imprimir en la vista previa.</translation>
    </message>
    <message>
        <source>Writes the PDF %1 when Print is pressed in the preview.</source>
        <translation>Escribe el PDF %1 al pulsar Imprimir en la vista previa.</translation>
    </message>
    <message>
        <source>Writes one page image per page and their index file now, before the preview.</source>
        <translation>Escribe ahora, antes de la vista previa, una imagen por página y su archivo índice.</translation>
    </message>
    <message>
        <source>Prints on %1 when Print is pressed in the preview, as &quot;Impresora&quot; does; no file is written.</source>
        <translation>Imprime en %1 al pulsar Imprimir en la vista previa, como &quot;Impresora&quot;; no escribe ningún archivo.</translation>
    </message>
    <message>
        <source>Prints on %1 when Print is pressed in the preview.</source>
        <translation>Imprime en %1 al pulsar Imprimir en la vista previa.</translation>
    </message>
    <message>
        <source>Print to file</source>
        <translation>Imprimir en un archivo</translation>
    </message>
    <message>
        <source>Base name of the page images</source>
        <translation>Nombre base de las imágenes de página</translation>
    </message>
    <message>
        <source>PDF files (*.pdf);;All files (*)</source>
        <translation>Archivos PDF (*.pdf);;Todos los archivos (*)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Todos los archivos (*)</translation>
    </message>
    <message>
        <source>Font colour</source>
        <translation>Color de la fuente</translation>
    </message>
    <message>
        <source>The destination &quot;%1&quot; needs a file name.</source>
        <translation>El destino &quot;%1&quot; necesita un nombre de archivo.</translation>
    </message>
    <message>
        <source>Writes the page images %1, %2, … and their index %3 now; Print in the preview prints on %4.</source>
        <translation>Escribe ahora las imágenes de página %1, %2, … y su índice %3; Imprimir en la vista previa imprime en %4.</translation>
    </message>
    <message>
        <source>The folder %1 does not exist. Choose an existing folder with the &quot;...&quot; button, or create it first.</source>
        <translation>La carpeta %1 no existe. Elija una carpeta que exista con el botón &quot;...&quot;, o créela antes.</translation>
    </message>
    <message>
        <source>%1 is a file, not a folder. Choose a folder for the statement.</source>
        <translation>%1 es un archivo, no una carpeta. Elija una carpeta para el estado de cuenta.</translation>
    </message>
    <message>
        <source>%1 is a folder. Add the name of the file to write in it.</source>
        <translation>%1 es una carpeta. Añada el nombre del archivo que se escribirá en ella.</translation>
    </message>
    <message>
        <source>You may not write in the folder %1. Choose another folder.</source>
        <translation>No tiene permiso para escribir en la carpeta %1. Elija otra carpeta.</translation>
    </message>
    <message>
        <source>Writes the page images %1, %2, … and their index %3 now. There is no printer, so Print in the preview cannot print them.</source>
        <translation>Escribe ahora las imágenes de página %1, %2, … y su índice %3. No hay ninguna impresora, así que Imprimir en la vista previa no podrá imprimirlas.</translation>
    </message>
</context>
<context>
    <name>kolva::gui::LoanBrowser</name>
    <message>
        <source>Employee</source>
        <translation>Empleado</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>Loan</source>
        <translation>Préstamo</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Descripción</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Valor</translation>
    </message>
    <message>
        <source>&amp;Print statement...</source>
        <translation>&amp;Imprimir estado de cuenta...</translation>
    </message>
    <message>
        <source>&amp;Reload</source>
        <translation>&amp;Recargar</translation>
    </message>
    <message>
        <source>&amp;Choose a database...</source>
        <translation>&amp;Elegir una base de datos...</translation>
    </message>
    <message>
        <source>&amp;Find:</source>
        <translation>&amp;Buscar:</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Archivo</translation>
    </message>
    <message>
        <source>&amp;Open database...</source>
        <translation>&amp;Abrir base de datos...</translation>
    </message>
    <message>
        <source>&amp;User...</source>
        <translation>&amp;Usuario...</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Salir</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>A&amp;yuda</translation>
    </message>
    <message>
        <source>&amp;About kolva</source>
        <translation>&amp;Acerca de kolva</translation>
    </message>
    <message>
        <source>About kolva</source>
        <translation>Acerca de kolva</translation>
    </message>
    <message>
        <source>kolva prints the statement of an employee loan repaid by payroll deduction (Impresion de Libranzas).</source>
        <translation>kolva imprime el estado de cuenta de un préstamo a un empleado que se paga por descuento de nómina (Impresion de Libranzas).</translation>
    </message>
    <message>
        <source>No database is open.</source>
        <translation>No hay ninguna base de datos abierta.</translation>
    </message>
    <message>
        <source>No database is open: %1</source>
        <translation>No hay ninguna base de datos abierta: %1</translation>
    </message>
    <message>
        <source>Cannot open %1: %2</source>
        <translation>No se puede abrir %1: %2</translation>
    </message>
    <message>
        <source>Database %1 open.</source>
        <translation>Base de datos %1 abierta.</translation>
    </message>
    <message>
        <source>Open database</source>
        <translation>Abrir base de datos</translation>
    </message>
    <message>
        <source>SQLite databases (*.sqlite *.db);;All files (*)</source>
        <translation>Bases de datos SQLite (*.sqlite *.db);;Todos los archivos (*)</translation>
    </message>
    <message>
        <source>Cannot list the loans: %1</source>
        <translation>No se pueden listar los préstamos: %1</translation>
    </message>
    <message>
        <source>Loans: %1</source>
        <translation>Préstamos: %1</translation>
    </message>
    <message>
        <source>Loans: %1 of %2</source>
        <translation>Préstamos: %1 de %2</translation>
    </message>
    <message>
        <source>User: %1</source>
        <translation>Usuario: %1</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(ninguno)</translation>
    </message>
    <message>
        <source>User</source>
        <translation>Usuario</translation>
    </message>
    <message>
        <source>User printed in the header of the statement:</source>
        <translation>Usuario que se imprime en el encabezado del estado de cuenta:</translation>
    </message>
    <message>
        <source>The user name has %1 characters; the header holds at most %2.</source>
        <translation>El nombre de usuario tiene %1 caracteres; el encabezado admite como máximo %2.</translation>
    </message>
    <message>
        <source>1 page</source>
        <translation>1 página</translation>
    </message>
    <message>
        <source>%1 pages</source>
        <translation>%1 páginas</translation>
    </message>
    <message>
        <source>Not printed</source>
        <translation>No se imprimió</translation>
    </message>
    <message>
        <source>Not printed: %1</source>
        <translation>No se imprimió: %1</translation>
    </message>
    <message>
        <source>Statement of %1 complete.</source>
        <translation>Estado de cuenta de %1 terminado.</translation>
    </message>
    <message>
        <source>Statement of %1: preview closed without printing.</source>
        <translation>Estado de cuenta de %1: vista previa cerrada sin imprimir.</translation>
    </message>
    <message>
        <source>Statement of %1 written to %2: %3.</source>
        <translation>Estado de cuenta de %1 escrito en %2: %3.</translation>
    </message>
    <message>
        <source>Statement of %1 sent to the printer %2: %3.</source>
        <translation>Estado de cuenta de %1 enviado a la impresora %2: %3.</translation>
    </message>
    <message>
        <source>(default)</source>
        <translation>(predeterminada)</translation>
    </message>
    <message>
        <source>Statement of %1 not completed.</source>
        <translation>Estado de cuenta de %1 no terminado.</translation>
    </message>
    <message>
        <source>Ended at the user&apos;s request.</source>
        <translation>Terminado a petición del usuario.</translation>
    </message>
    <message>
        <source>Statement of %1 failed: %2</source>
        <translation>El estado de cuenta de %1 falló: %2</translation>
    </message>
    <message>
        <source>Statement of %1 built but not printed: %2</source>
        <translation>Estado de cuenta de %1 generado pero no impreso: %2</translation>
    </message>
    <message>
        <source>Statement of %1 not run.</source>
        <translation>Estado de cuenta de %1 no ejecutado.</translation>
    </message>
    <message>
        <source>Statement of %1: page images %2 to %3 and their index %4 written.</source>
        <translation>Estado de cuenta de %1: imágenes de página %2 a %3 y su índice %4 escritos.</translation>
    </message>
    <message>
        <source>Preview closed without printing.</source>
        <translation>Vista previa cerrada sin imprimir.</translation>
    </message>
    <message>
        <source>Sent to the printer %1: %2.</source>
        <translation>Enviado a la impresora %1: %2.</translation>
    </message>
    <message>
        <source>Employee, name, loan or description</source>
        <translation>Empleado, nombre, préstamo o descripción</translation>
    </message>
    <message>
        <source>Finds the loans whose employee, name, loan number or description hold the text, with or without accents; Enter prints the loan selected.</source>
        <translation>Busca los préstamos cuyo empleado, nombre, número de préstamo o descripción contienen el texto, con tildes o sin ellas; Intro imprime el préstamo elegido.</translation>
    </message>
    <message>
        <source>The loan %1 is no longer in the database; reload the list.</source>
        <translation>El préstamo %1 ya no está en la base de datos; recargue la lista.</translation>
    </message>
</context>
<context>
    <name>kolva::gui::ScheduleView</name>
    <message>
        <source>No.</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Fecha</translation>
    </message>
    <message>
        <source>Capital</source>
        <translation>Capital</translation>
    </message>
    <message>
        <source>Interest</source>
        <translation>Interés</translation>
    </message>
    <message>
        <source>Installment</source>
        <translation>Cuota</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>Saldo</translation>
    </message>
    <message>
        <source>Insurance</source>
        <translation>Seguro</translation>
    </message>
    <message>
        <source>Paid</source>
        <translation>Pagado</translation>
    </message>
    <message>
        <source>Concept</source>
        <translation>Concepto</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Descripción</translation>
    </message>
    <message>
        <source>Source</source>
        <translation>Origen</translation>
    </message>
    <message>
        <source>Recorded movements</source>
        <translation>Movimientos registrados</translation>
    </message>
    <message>
        <source>Projected installments</source>
        <translation>Cuotas proyectadas</translation>
    </message>
    <message>
        <source>Schedule of loan %1 of %2</source>
        <translation>Plan de pagos del préstamo %1 de %2</translation>
    </message>
    <message>
        <source>recorded</source>
        <translation>registrado</translation>
    </message>
    <message>
        <source>projected</source>
        <translation>proyectado</translation>
    </message>
    <message>
        <source>opening</source>
        <translation>inicial</translation>
    </message>
    <message>
        <source>Totals: capital %1 · interest %2 · insurance %3 · installments %4 · amount to pay %5</source>
        <translation>Totales: capital %1 · intereses %2 · seguros %3 · cuotas %4 · valor a pagar %5</translation>
    </message>
    <message>
        <source>Schedule of loan %1 (%2) of %3</source>
        <translation>Plan de pagos del préstamo %1 (%2) de %3</translation>
    </message>
    <message>
        <source>Select a loan to see its schedule.</source>
        <translation>Elija un préstamo para ver su plan de pagos.</translation>
    </message>
    <message>
        <source>&quot;!&quot;: a recorded movement with an amount paid, or an installment that the recorded balance already counts as paid.</source>
        <translation>&quot;!&quot;: movimiento registrado con valor pagado, o cuota que el saldo registrado ya da por pagada.</translation>
    </message>
    <message>
        <source>What the loan&apos;s record says is still owed, as the payroll office keeps it.</source>
        <translation>Lo que según el registro del préstamo aún se debe, tal como lo lleva la oficina de nómina.</translation>
    </message>
    <message>
        <source>What would still be owed today had every installment of the payment plan been paid on its date, from the loan&apos;s full value.</source>
        <translation>Lo que se debería hoy si cada cuota del plan de pagos se hubiera pagado en su fecha, desde el valor total del préstamo.</translation>
    </message>
    <message>
        <source>Recorded balance: %1</source>
        <translation>Saldo registrado: %1</translation>
    </message>
    <message>
        <source>Projected balance on %1 by the payment plan: %2</source>
        <translation>Saldo proyectado al %1 según el plan de pagos: %2</translation>
    </message>
    <message>
        <source>&quot;!&quot; paid: a movement recorded as paid, or an installment the recorded balance already covers.</source>
        <translation>&quot;!&quot; pagada: movimiento registrado como pagado, o cuota que el saldo registrado ya cubre.</translation>
    </message>
</context>
</TS>
