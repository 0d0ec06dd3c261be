/*
 * Tests whether a Firebird database can be opened with the given address and credentials, and
 * words the outcome for the user. Testar checks the settings, finds isql from the gbak path, and
 * has it run a one-line query against the database through a temporary script. Interpretar then
 * turns the process result and the captured output into the answer. Success needs both a zero exit
 * code and the line the query prints; otherwise known fragments of the output select the message.
 * Failures go through Falha, which adds a note when no host is set.
 */
#include "engine/banco/TesteBanco.h"

#include "util/ProcessoExterno.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>

using namespace Qt::StringLiterals;

namespace {

const QString KSemHost = u"Host vazio: o arquivo é aberto diretamente nesta máquina, sem servidor Firebird."_s;

// The database as shown in messages, unlike Endereco, which is the form the tools take: "/d/a.fdb"
// on host srv reads "/d/a.fdb (servidor srv, porta 3050)".
QString Onde(const TBancoErp &ABanco)
{
    return ABanco.Host.trimmed().isEmpty() ? ABanco.Banco
                                           : u"%1 (servidor %2, porta %3)"_s.arg(ABanco.Banco, ABanco.Host.trimmed())
                                                 .arg(ABanco.Porta);
}

// Ok is left at its default here; only the success branch of Interpretar sets it.
TRespostaTeste Falha(const QString &ATexto, const TBancoErp &ABanco)
{
    TRespostaTeste R;
    R.Texto = ATexto;
    if (ABanco.Host.trimmed().isEmpty())
        R.Texto += u"\n\n"_s + KSemHost;
    return R;
}

} // namespace

// Prefers the isql in gbak's own folder, trying the names in list order, so isql-fb wins over isql
// where both exist. Returns an empty string when nothing is found, which Testar checks for.
QString TTesteBanco::LocalizarIsql(const QString &AGbak)
{
#ifdef Q_OS_WIN
    const QStringList Nomes = {u"isql.exe"_s};
#else
    const QStringList Nomes = {u"isql-fb"_s, u"isql"_s};
#endif
    const QDir Pasta = QFileInfo(AGbak).absoluteDir();
    for (const QString &N : Nomes) {
        const QFileInfo F(Pasta.filePath(N));
        if (F.isFile() && F.isExecutable())
            return F.absoluteFilePath();
    }
    // In PATH only under Firebird's own name: a bare "isql" there may be
    // another program altogether.
    return QStandardPaths::findExecutable(Nomes.first());
}

TRespostaTeste TTesteBanco::Testar(const QString &AGbak, const TBancoErp &ABanco)
{
    const QString Gbak = AGbak.trimmed();
    // A bare name such as "gbak" is looked up in the current directory here, not in PATH.
    if (Gbak.isEmpty() || !QFileInfo(Gbak).isFile())
        return Falha(u"GBak não encontrado no caminho informado: %1"_s.arg(Gbak), ABanco);
    if (ABanco.Banco.trimmed().isEmpty())
        return Falha(u"Informe o arquivo do banco de dados (.fdb)."_s, ABanco);
    const QString Isql = LocalizarIsql(Gbak);
    if (Isql.isEmpty())
        return Falha(u"O isql do Firebird não foi encontrado ao lado do GBak (%1): "
                     "sem ele a conexão não pode ser testada."_s.arg(QFileInfo(Gbak).absolutePath()),
                     ABanco);

    QTemporaryFile Script(QDir::tempPath() + u"/lumivo-teste-XXXXXX.sql"_s);
    if (!Script.open())
        return Falha(u"Não foi possível criar o arquivo temporário do teste."_s, ABanco);
    // Prints one line such as "ODS=13.0 PAGINA=8192"; the pattern KOds in Interpretar must change
    // together with this text.
    Script.write("SELECT 'ODS=' || MON$ODS_MAJOR || '.' || MON$ODS_MINOR || ' PAGINA=' || MON$PAGE_SIZE "
                 "FROM MON$DATABASE;\n");
    // isql opens the script by name while this object still holds it open, so buffered text has to
    // be written out first. The file is removed when Script goes out of scope.
    Script.flush();

    // A file name that starts with "-" would be read as an option.
    QString Endereco = ABanco.Endereco();
    // With a host the address starts with the host, so only the bare path needs this: "-a.fdb"
    // becomes "./-a.fdb", the same file.
    if (ABanco.Host.trimmed().isEmpty() && Endereco.startsWith(u'-'))
        Endereco = u"./"_s + Endereco;
    QByteArray Saida;
    const TResultadoProcesso P = TProcessoExterno::ExecutarCapturando(
        Isql, {u"-q"_s, u"-i"_s, Script.fileName(), Endereco}, ABanco.Ambiente(), KLimiteMs, Saida);
    return Interpretar(P, Saida, ABanco);
}

// Works from its arguments alone. The process flags are tested before the output, because an exit
// code or text means little when the program did not start or was cut short.
TRespostaTeste TTesteBanco::Interpretar(const TResultadoProcesso &AProcesso, const QByteArray &ASaida,
                                         const TBancoErp &ABanco)
{
    const bool ComHost = !ABanco.Host.trimmed().isEmpty();
    if (!AProcesso.Iniciou)
        return Falha(u"Não foi possível executar o isql do Firebird (erro %1)."_s.arg(AProcesso.CodigoErroSistema),
                     ABanco);
    if (AProcesso.TempoEsgotado)
        return Falha(ComHost ? u"O servidor %1 não respondeu em %2 segundos."_s.arg(ABanco.Host.trimmed())
                                   .arg(KLimiteMs / 1000)
                             : u"O banco não abriu em %1 segundos."_s.arg(KLimiteMs / 1000),
                     ABanco);
    if (AProcesso.Interrompido)
        return Falha(u"Teste interrompido."_s, ABanco);

    const QString Texto = QString::fromUtf8(ASaida);
    static const QRegularExpression KOds(u"ODS=(\\d+\\.\\d+) PAGINA=(\\d+)"_s);
    const QRegularExpressionMatch M = KOds.match(Texto);
    // An echo of the statement itself would not match, since a quote follows "ODS=" there instead
    // of digits.
    if (AProcesso.CodigoSaida == 0 && M.hasMatch()) {
        TRespostaTeste R;
        R.Ok = true;
        R.Texto = u"Conexão bem-sucedida: banco Firebird aberto.\n%1\nEstrutura (ODS) %2, página de %3 bytes."_s
                      .arg(Onde(ABanco), M.captured(1), M.captured(2));
        if (!ComHost)
            R.Texto += u"\n\n"_s + KSemHost;
        return R;
    }

    // The first matching test below decides the message, so their order matters when the output
    // holds several fragments.
    const auto Tem = [&](const char *ATrecho) { return Texto.contains(QLatin1String(ATrecho), Qt::CaseInsensitive); };
    if (Tem("Unable to complete network request") || Tem("Failed to establish a connection"))
        return Falha(u"Servidor Firebird não acessível em %1, porta %2: nenhum servidor respondeu. "
                     "Verifique o host, a porta e se o serviço do Firebird está em execução."_s
                         .arg(ABanco.Host.trimmed())
                         .arg(ABanco.Porta),
                     ABanco);
    if (Tem("user name and password are not defined") || Tem("SQLSTATE = 28000"))
        return Falha(u"Usuário ou senha incorretos: o servidor Firebird recusou o acesso de \"%1\"."_s
                         .arg(ABanco.Usuario),
                     ABanco);
    if (Tem("No such file or directory") || Tem("The system cannot find the"))
        return Falha(u"Arquivo do banco não encontrado: %1"_s.arg(Onde(ABanco)), ABanco);
    if (Tem("is not a valid database") || Tem("File size is less than expected")
        || Tem("unsupported on-disk structure") || Tem("wrong ODS"))
        return Falha(u"O arquivo não é um banco de dados Firebird válido (ou é de uma versão que este "
                     "Firebird não abre): %1"_s.arg(Onde(ABanco)),
                     ABanco);
    if (Tem("Permission denied") || Tem("Access is denied"))
        return Falha(u"Sem permissão para abrir o arquivo do banco: %1"_s.arg(Onde(ABanco)), ABanco);
    if (Tem("already opened with engine instance") || Tem("lock manager"))
        return Falha(u"O arquivo do banco está em uso por um servidor Firebird. Informe o host do servidor "
                     "(por exemplo localhost) para acessá-lo através do serviço."_s,
                     ABanco);
    static const QRegularExpression KEstado(u"SQLSTATE = (\\w+)"_s);
    const QRegularExpressionMatch E = KEstado.match(Texto);
    // Output that matched nothing above still gives its codes: exit code 1 with "SQLSTATE = 42000"
    // reads "(código 1, SQLSTATE 42000)", and without a state just "(código 1)".
    return Falha(u"Não foi possível abrir o banco %1 (código %2%3)."_s
                     .arg(Onde(ABanco))
                     .arg(AProcesso.CodigoSaida)
                     .arg(E.hasMatch() ? u", SQLSTATE "_s + E.captured(1) : QString()),
                 ABanco);
}
