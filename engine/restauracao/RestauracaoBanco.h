#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <functional>

struct TOpcoesRestauracaoBanco {
    QString ArquivoZip;      // a database archive (LumivoGBak_….zip) holding one .fbk
    QString NovoBanco;       // the database file to create; must not exist
    QString Gbak;            // gbak program
    QString Usuario;         // credentials, passed to gbak as the dump passes them
    QString Senha;
    QString SenhaArquivo;    // password of an encrypted archive
    QString PastaTrabalho;   // where the .fbk is extracted (a private folder inside it)
    std::function<void(const QString &ANivel, const QString &AMensagem, const QString &ADetalhe)> AoRegistrar;
};

struct TResultadoRestauracaoBanco {
    bool Ok = false;
    QString Erro;                              // reason when not Ok
    QList<QPair<QString, qint64>> Tabelas;     // rows per user table of the new database
    qint64 TotalLinhas = 0;
};

// Restores a database from a dump archive: the .fbk is extracted (its CRC
// checked) into a private folder, gbak creates a NEW database from it in a
// private folder beside the target, the new database is opened and the rows
// of its user tables counted as the proof that it works, and only then does it
// take the target's name (an existing file is never overwritten). The target
// name is locked for the whole restore, so two restores to one name never
// meet. The private folders go on every path; those of a restore that was
// killed are removed by the next restore, and nothing of it is ever left
// under the target's name.
class TRestauracaoBanco
{
public:
    static TResultadoRestauracaoBanco Restaurar(const TOpcoesRestauracaoBanco &AOpcoes);

    // Rows of every user table of a database file (opened through the
    // embedded engine); throws EErroLumivo when it cannot be opened.
    static QList<QPair<QString, qint64>> ContarLinhas(const QString &ABanco);
};
