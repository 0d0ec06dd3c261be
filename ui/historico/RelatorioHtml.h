#pragma once

#include "store/RowSet.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The history report: a self-contained HTML page with one table row per run
// of a loaded history set (newest first, as loaded). Every value that comes
// from the database is HTML-escaped, so the page stays well-formed whatever
// the history holds.
class TRelatorioHtml
{
public:
    // Lines of the page for the rows of AHistorico (the set's own order);
    // AGeradoEm is the moment printed under the title.
    static QStringList Linhas(const TRowSet &AHistorico, const QDateTime &AGeradoEm);

    // The file's bytes: UTF-8 with a byte-order mark, every line (the last
    // one too) ended by CR LF.
    static QByteArray Conteudo(const QStringList &ALinhas);

    // "LumivoBackup_Historico_yyyymmdd.html" for the given day.
    static QString NomeProposto(const QDate &AHoje);

    // Writes the page to ACaminho through a temporary file in the same
    // folder that replaces the target only once it is complete: on any
    // failure an earlier file of that name stays as it was. Raises
    // EErroArquivo with the reason.
    static void Gravar(const QString &ACaminho, const QStringList &ALinhas);

    // A run's file count with the locale's thousands separator ("#,##0").
    static QString Quantidade(qint64 AQuantidade);

    // How the run's test restore of the dump went, from RESTAURACAO_TESTADA:
    // "OK" ("S"), "FALHOU" ("F") or "não testada" (anything else).
    static QString RestauracaoTestada(const QString &AValor);

    // Whether the run's archives are encrypted, from CRIPTOGRAFADO:
    // "Sim (AES-256)" ("S") or "Não" (anything else).
    static QString Criptografado(const QString &AValor);

    // The cell class of a run status: "ok", "erro", "parcial" or empty.
    static QString ClasseStatus(const QString &AStatus);

    // A database value ready to be placed in an element's text.
    static QString Escapar(const QString &ATexto);
};
