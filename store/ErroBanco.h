#pragma once

#include <QString>

class QSqlError;
class QSqlQuery;

// The one way a database error becomes text for a message box or a log
// entry: a Portuguese sentence saying what went wrong and, where the database
// names it, the table, column or file concerned. The database's own English
// words never reach the user; an error this list does not know is given by
// its SQL code, and its original text goes to the program's diagnostics.
QString TextoErroBanco(const QSqlError &AErro);

// Throws EErroBanco with the text of the query's last error.
[[noreturn]] void FalharConsulta(const QSqlQuery &AQuery);
