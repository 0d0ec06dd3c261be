/*
 * Turns a database error into a Portuguese sentence. The error text is searched for known phrases
 * in table order, and the first entry found supplies the sentence, with a name or size filled in
 * when its pattern matches. A text without a known phrase goes to the Qt warning output, and the
 * caller gets a general sentence with the native code, if there is one. FalharConsulta does the
 * same for a failed query and throws the result.
 */
#include "store/ErroBanco.h"

#include "util/ErroLumivo.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QtGlobal>

using namespace Qt::StringLiterals;

namespace {

// A known error: the words that identify it in the database's text, the
// Portuguese sentence, and, for a sentence that names what failed, the
// sentence with the name ("%1") and the pattern that reads the name.
struct TTraducao {
    QString Trecho;
    QString Texto;
    // Goes together with Padrao: Traduzir uses this sentence only when the pattern matches, and
    // Texto otherwise.
    QString ComNome = {};
    QString Padrao = {};
};

// The list is built once, on the first call, and shared from then on.
const QList<TTraducao> &Traducoes()
{
    static const QString EmUso = u"O registro está em uso por outra conexão; tente de novo."_s;
    static const QString Caracteres = u"Um texto tem caracteres que o banco de dados não aceita."_s;
    static const QString Perdida = u"A conexão com o banco de dados foi perdida."_s;
    static const QString SomenteLeitura =
        u"O arquivo do banco de dados está somente para leitura e não pode ser gravado."_s;
    // Order decides when a text holds several phrases: one with both "read-only" and "I/O error"
    // gets the read-only sentence, because that entry comes first. Put a specific phrase before a
    // broader one.
    static const QList<TTraducao> T = {
        {u"string right truncation"_s, u"Um texto é maior do que o campo do banco de dados aceita."_s,
         u"Um texto é maior do que o campo do banco de dados aceita (máximo de %1 caracteres)."_s,
         u"expected length (\\d+)"_s},
        {u"divide by zero"_s, u"Divisão por zero em um cálculo do banco de dados."_s},
        {u"numeric overflow"_s, u"Um número está fora do intervalo que o campo do banco de dados aceita."_s},
        {u"Cannot transliterate"_s, Caracteres},
        {u"Malformed string"_s, Caracteres},
        {u"PRIMARY or UNIQUE KEY"_s, u"Já existe um registro igual no banco de dados."_s,
         u"Já existe um registro igual na tabela %1."_s, u"on table \"([^\"]+)\""_s},
        {u"FOREIGN KEY"_s, u"O registro depende de outro que não existe ou ainda está em uso."_s,
         u"O registro depende de outro que não existe ou ainda está em uso (tabela %1)."_s,
         u"on table \"([^\"]+)\""_s},
        {u"validation error for column"_s, u"Valor não aceito por uma coluna do banco de dados."_s,
         u"Valor não aceito na coluna %1."_s, u"column \"?([^\",]+)\"?(?:\\.\"([^\"]+)\")?"_s},
        {u"lock conflict"_s, EmUso},
        {u"deadlock"_s, EmUso},
        {u"update conflicts"_s, EmUso},
        {u"user name and password are not defined"_s, u"Usuário ou senha do banco de dados recusados."_s},
        {u"read-only"_s, SomenteLeitura},
        {u"read-write"_s, SomenteLeitura},
        {u"not a valid database"_s, u"O arquivo não é um banco de dados Firebird válido."_s},
        {u"unsupported on-disk structure"_s, u"O arquivo é de outra versão do Firebird e não pode ser aberto."_s},
        {u"Unable to complete network request"_s, u"O servidor do banco de dados não está acessível."_s},
        {u"connection lost"_s, Perdida},
        {u"connection shutdown"_s, Perdida},
        {u"Error writing data to the connection"_s, Perdida},
        {u"Error reading data from the connection"_s, Perdida},
        {u"unavailable database"_s, u"O banco de dados não está disponível."_s},
        {u"I/O error"_s, u"Falha de leitura ou gravação no arquivo do banco de dados."_s,
         u"Falha de leitura ou gravação no arquivo do banco de dados \"%1\"."_s, u"for file \"([^\"]+)\""_s},
        {u"Table unknown"_s, u"Tabela inexistente no banco de dados."_s,
         u"Tabela inexistente no banco de dados: %1."_s, u"Table unknown(?:\\s*-\\s*|\\s+)(\\S+)"_s},
        {u"Column unknown"_s, u"Coluna inexistente no banco de dados."_s,
         u"Coluna inexistente no banco de dados: %1."_s, u"Column unknown(?:\\s*-\\s*|\\s+)(\\S+)"_s},
        {u"Token unknown"_s, u"Comando do banco de dados inválido."_s},
        // An exception of the database's own rules carries its author's text.
        {u"exception "_s, u"O banco de dados recusou a operação."_s, u"O banco de dados recusou a operação: %1"_s,
         u"exception \\d+(?:\\s*-\\s*|\\s+)\\S+(?:\\s*-\\s*|\\s+)(.+?)(?:(?:\\s*-\\s*|\\s+)At (?:trigger|procedure|block)|$)"_s},
    };
    return T;
}

// Without a pattern, or when the pattern finds nothing, the plain sentence is returned, so a "%1"
// never reaches the user unfilled.
QString Traduzir(const TTraducao &AT, const QString &ATexto)
{
    if (AT.Padrao.isEmpty())
        return AT.Texto;
    const auto M = QRegularExpression(AT.Padrao).match(ATexto);
    if (!M.hasMatch())
        return AT.Texto;
    // A pattern may capture a name in two parts: column "TB_LOGS"."NIVEL" gives both and becomes
    // TB_LOGS.NIVEL. An optional part that did not match is left out, so no stray dot appears.
    QStringList Partes;
    for (int I = 1; I <= M.lastCapturedIndex(); ++I)
        if (!M.captured(I).isEmpty())
            Partes << M.captured(I);
    return AT.ComNome.arg(Partes.join(QLatin1Char('.')));
}

} // namespace

QString TextoErroBanco(const QSqlError &AErro)
{
    // The database's own text comes first; the combined text serves only when that is blank, as
    // with an error raised by the driver itself.
    QString Banco = AErro.databaseText().trimmed();
    if (Banco.isEmpty())
        Banco = AErro.text().trimmed();
    // A blank text contains none of the phrases and falls through to the general sentence below,
    // without a warning.
    for (const TTraducao &T : Traducoes())
        if (Banco.contains(T.Trecho, Qt::CaseInsensitive))
            return Traduzir(T, Banco);
    if (!Banco.isEmpty())
        qWarning("Erro do banco de dados sem texto próprio: %s", qUtf8Printable(Banco));
    // With the code -104 the sentence ends in "(código SQL -104)"; with no code the parentheses
    // are left out.
    const QString Codigo = AErro.nativeErrorCode();
    return Codigo.isEmpty() ? u"Erro no banco de dados."_s
                            : u"Erro no banco de dados (código SQL %1)."_s.arg(Codigo);
}

// Call it before the query is used again, since it reads the error of the last operation.
void FalharConsulta(const QSqlQuery &AQuery)
{
    throw EErroBanco(TextoErroBanco(AQuery.lastError()));
}
