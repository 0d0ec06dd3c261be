/*
 * Protects passwords with TProtecaoSenha and opens them again, using a key kept in a file of a
 * temporary folder. Proteger creates the key when it is first needed; Abrir works only with a key
 * already there and tells success through its flag. init gives each test and data row a fresh
 * place, so no key carries over. The last two tests make threads and processes compete to create
 * one key; for the processes, main takes a second role and prints a protected value instead of
 * running the tests.
 */
#include "util/ErroLumivo.h"
#include "util/ProtecaoSenha.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <latch>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {
// Environment variable that turns the executable into a child process that
// protects one value with the key folder it names and prints the result.
constexpr char VarFilho[] = "LUMIVO_TST_PROTECAO_FILHO";

// Permission bits only, without the file type. A path that can't be examined gives 0, which
// matches neither mode expected below.
mode_t Modo(const QString &ACaminho)
{
    struct stat S{};
    if (::stat(QFile::encodeName(ACaminho).constData(), &S) != 0)
        return 0;
    return S.st_mode & 07777;
}

// Replaces the base64 character at AIndice by another valid one.
QString TrocarCaractere(QString AValor, qsizetype AIndice)
{
    // 'A' becomes 'B' and anything else becomes 'A', so exactly one place differs and the length
    // stays the same. The index must lie inside the text.
    AValor[AIndice] = AValor.at(AIndice) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    return AValor;
}
} // namespace

class TstProtecaoSenha : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void idaEVolta_data();
    void idaEVolta();
    void vazioFicaVazio();
    void mesmoValorDifereACadaVez();
    void arquivoDaChave();
    void valorLegadoPassaIntacto_data();
    void valorLegadoPassaIntacto();
    void valorDanificado_data();
    void valorDanificado();
    void chaveSubstituida();
    void chaveAusenteNaoECriada();
    void chaveComTamanhoErrado();
    void cabeNasColunas_data();
    void cabeNasColunas();
    void variasThreadsUmaChave();
    void variosProcessosUmaChave();

private:
    QString ArquivoChave() const;

    std::unique_ptr<QTemporaryDir> FTemp;
    QString FPasta;
};

void TstProtecaoSenha::init()
{
    // The assignment destroys the former QTemporaryDir, which deletes its folder and the key
    // inside.
    FTemp = std::make_unique<QTemporaryDir>();
    QVERIFY(FTemp->isValid());
    FPasta = FTemp->filePath(u"chave"_s); // not created yet
    TProtecaoSenha::DefinirPastaChave(FPasta);
}

void TstProtecaoSenha::cleanupTestCase()
{
    TProtecaoSenha::DefinirPastaChave(QString());
}

// The single file of the key folder (empty when there is none or several).
QString TstProtecaoSenha::ArquivoChave() const
{
    // Hidden files count too, so a temporary file left over from creating the key gives an empty
    // path and fails the tests that ask for it.
    const QStringList Arquivos = QDir(FPasta).entryList(QDir::Files | QDir::Hidden | QDir::System);
    return Arquivos.size() == 1 ? QDir(FPasta).filePath(Arquivos.first()) : QString();
}

void TstProtecaoSenha::idaEVolta_data()
{
    QTest::addColumn<QString>("claro");
    QTest::newRow("ascii") << u"s3nh@Forte!"_s;
    QTest::newRow("um caractere") << u"x"_s;
    QTest::newRow("acentos") << u"pão de açúcar ÇÃO ÉÍÓ"_s;
    QTest::newRow("fora do BMP") << u"chave 🔒 segura"_s;
    QTest::newRow("espacos nas pontas") << u"  senha  "_s;
    // To Proteger this is still plain text: it is protected like any other, and Abrir must remove
    // just one layer.
    QTest::newRow("parece protegido") << (TProtecaoSenha::Prefixo() + u"abc"_s);
    QTest::newRow("longo") << QString(1000, QLatin1Char('z'));
}

void TstProtecaoSenha::idaEVolta()
{
    QFETCH(QString, claro);
    const QString Protegido = TProtecaoSenha::Proteger(claro);
    QVERIFY(Protegido.startsWith(TProtecaoSenha::Prefixo()));
    QVERIFY(TProtecaoSenha::EhProtegido(Protegido));
    if (claro.size() >= 6) // a short text may show up in base64 by chance
        QVERIFY(!Protegido.contains(claro));

    bool Ok = false;
    QCOMPARE(TProtecaoSenha::Abrir(Protegido, &Ok), claro);
    QVERIFY(Ok);
    QCOMPARE(TProtecaoSenha::Abrir(Protegido), claro); // without the flag
}

void TstProtecaoSenha::vazioFicaVazio()
{
    QCOMPARE(TProtecaoSenha::Proteger(QString()), QString());
    bool Ok = false;
    QCOMPARE(TProtecaoSenha::Abrir(QString(), &Ok), QString());
    QVERIFY(Ok);
    QVERIFY(!QFileInfo::exists(FPasta)); // nothing to protect, no key needed
}

void TstProtecaoSenha::mesmoValorDifereACadaVez()
{
    const QString A = TProtecaoSenha::Proteger(u"mesma senha"_s);
    const QString B = TProtecaoSenha::Proteger(u"mesma senha"_s);
    // Since equal passwords give different texts, a caller can't compare protected values to see
    // whether a password changed; it has to open them.
    QVERIFY(A != B);
    QCOMPARE(TProtecaoSenha::Abrir(A), u"mesma senha"_s);
    QCOMPARE(TProtecaoSenha::Abrir(B), u"mesma senha"_s);
}

void TstProtecaoSenha::arquivoDaChave()
{
    const QString V1 = TProtecaoSenha::Proteger(u"primeira"_s);
    const QString Arquivo = ArquivoChave();
    QVERIFY(!Arquivo.isEmpty());
    QCOMPARE(Modo(Arquivo), mode_t(0600));
    QCOMPARE(Modo(FPasta), mode_t(0700));
    QCOMPARE(QFileInfo(Arquivo).size(), 32);

    QFile F(Arquivo);
    QVERIFY(F.open(QIODevice::ReadOnly));
    const QByteArray Antes = F.readAll();
    F.close();

    // Later protections reuse the same key: one file, same contents.
    const QString V2 = TProtecaoSenha::Proteger(u"segunda"_s);
    QCOMPARE(ArquivoChave(), Arquivo);
    QVERIFY(F.open(QIODevice::ReadOnly));
    QCOMPARE(F.readAll(), Antes);
    F.close();
    QCOMPARE(TProtecaoSenha::Abrir(V1), u"primeira"_s);
    QCOMPARE(TProtecaoSenha::Abrir(V2), u"segunda"_s);
}

void TstProtecaoSenha::valorLegadoPassaIntacto_data()
{
    QTest::addColumn<QString>("valor");
    // The prefix counts only at the very start, in upper case and with its colon. A row that
    // misses one of these is plain text and comes back as it is.
    QTest::newRow("senha comum") << u"masterkey"_s;
    QTest::newRow("acentos") << u"sênha"_s;
    QTest::newRow("prefixo em minusculas") << u"lbsec1:AAAA"_s;
    QTest::newRow("prefixo sem dois pontos") << u"LBSEC1AAAA"_s;
    QTest::newRow("espaco antes do prefixo") << u" LBSEC1:AAAA"_s;
}

void TstProtecaoSenha::valorLegadoPassaIntacto()
{
    QFETCH(QString, valor);
    QVERIFY(!TProtecaoSenha::EhProtegido(valor));
    bool Ok = false;
    QCOMPARE(TProtecaoSenha::Abrir(valor, &Ok), valor);
    // Plain text counts as success, so the flag doesn't tell it from an opened value; EhProtegido
    // does.
    QVERIFY(Ok);
    QVERIFY(!QFileInfo::exists(FPasta));
}

void TstProtecaoSenha::valorDanificado_data()
{
    QTest::addColumn<QString>("valor");
    // 14 bytes of text: 12 + 14 + 16 = 42 bytes, base64 without padding, so
    // every character carries 6 bits of the value.
    TProtecaoSenha::DefinirPastaChave(FTemp->filePath(u"chave"_s));
    const QString Bom = TProtecaoSenha::Proteger(u"senha-de-teste"_s);
    // Ini is where the base64 starts. Its first 16 characters carry the 12 nonce bytes, so Ini + 2
    // falls in the nonce. Ini + 24 begins at bit 144, byte 18, within the text's bytes 12 to 25.
    // The last character belongs to the tag.
    const qsizetype Ini = TProtecaoSenha::Prefixo().size();
    QCOMPARE(Bom.size(), Ini + 56);

    QTest::newRow("nonce alterado") << TrocarCaractere(Bom, Ini + 2);
    QTest::newRow("texto cifrado alterado") << TrocarCaractere(Bom, Ini + 24);
    QTest::newRow("tag alterada") << TrocarCaractere(Bom, Bom.size() - 1);
    QTest::newRow("truncado") << Bom.left(Bom.size() - 4);
    // 16 characters decode to 12 bytes, below the 28 that nonce and tag take even without text.
    QTest::newRow("curto demais") << Bom.left(Ini + 16);
    QTest::newRow("so o prefixo") << TProtecaoSenha::Prefixo();
    QTest::newRow("base64 invalido") << (Bom.left(Ini + 10) + u"*"_s + Bom.mid(Ini + 11));
    QTest::newRow("caractere fora do ascii") << (Bom.left(Ini + 10) + u"é"_s + Bom.mid(Ini + 11));
    // Inserts instead of replacing: a decoder that skips unknown characters would get the original
    // bytes back.
    QTest::newRow("espaco no meio") << (Bom.left(Ini + 20) + u" "_s + Bom.mid(Ini + 20));
    QTest::newRow("acrescimo no fim") << (Bom + u"AAAA"_s);
}

void TstProtecaoSenha::valorDanificado()
{
    QFETCH(QString, valor);
    // The key of the row data is in the folder the data function used.
    TProtecaoSenha::DefinirPastaChave(FTemp->filePath(u"chave"_s));
    // The prefix alone decides, even with nothing after it, so a damaged value isn't taken for a
    // plain password.
    QVERIFY(TProtecaoSenha::EhProtegido(valor));
    // Starts as true, so a false can only come from Abrir.
    bool Ok = true;
    QCOMPARE(TProtecaoSenha::Abrir(valor, &Ok), QString());
    QVERIFY(!Ok);
}

void TstProtecaoSenha::chaveSubstituida()
{
    const QString Antigo = TProtecaoSenha::Proteger(u"senha antiga"_s);
    QVERIFY(QFile::remove(ArquivoChave()));
    // With the file gone, Proteger creates another key and doesn't go on with the first. What the
    // old key protected can no longer be opened.
    const QString Novo = TProtecaoSenha::Proteger(u"senha nova"_s);
    QVERIFY(!ArquivoChave().isEmpty());

    bool Ok = true;
    QCOMPARE(TProtecaoSenha::Abrir(Antigo, &Ok), QString());
    QVERIFY(!Ok);
    QCOMPARE(TProtecaoSenha::Abrir(Novo, &Ok), u"senha nova"_s);
    QVERIFY(Ok);
}

void TstProtecaoSenha::chaveAusenteNaoECriada()
{
    const QString Protegido = TProtecaoSenha::Proteger(u"segredo"_s);

    // Another folder without key: missing folder, then empty folder.
    const QString Outra = FTemp->filePath(u"outra"_s);
    TProtecaoSenha::DefinirPastaChave(Outra);
    bool Ok = true;
    QCOMPARE(TProtecaoSenha::Abrir(Protegido, &Ok), QString());
    QVERIFY(!Ok);
    // A key created here couldn't open the value anyway and would hide that the right one is
    // missing.
    QVERIFY(!QFileInfo::exists(Outra));

    QVERIFY(QDir().mkpath(Outra));
    Ok = true;
    QCOMPARE(TProtecaoSenha::Abrir(Protegido, &Ok), QString());
    QVERIFY(!Ok);
    QVERIFY(QDir(Outra).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));

    // Back to the right folder, once its key was used and then removed.
    TProtecaoSenha::DefinirPastaChave(FPasta);
    // This opening succeeds with the key in place; the failure after the removal shows that a key
    // used before isn't kept in memory in place of its file.
    QCOMPARE(TProtecaoSenha::Abrir(Protegido), u"segredo"_s);
    QVERIFY(QFile::remove(ArquivoChave()));
    Ok = true;
    QCOMPARE(TProtecaoSenha::Abrir(Protegido, &Ok), QString());
    QVERIFY(!Ok);
    QVERIFY(ArquivoChave().isEmpty());
}

void TstProtecaoSenha::chaveComTamanhoErrado()
{
    const QString Protegido = TProtecaoSenha::Proteger(u"segredo-curto"_s);
    const QString Arquivo = ArquivoChave();
    QFile F(Arquivo);
    QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // One byte short of a key's 32. Proteger must neither use nor replace such a file.
    F.write(QByteArray(31, 'k'));
    F.close();

    bool Ok = true;
    QCOMPARE(TProtecaoSenha::Abrir(Protegido, &Ok), QString());
    QVERIFY(!Ok);

    const QString Segredo = u"nao-pode-vazar-1234"_s;
    // Proteger has no flag, so it throws; returning the plain text would let a caller store it
    // unprotected.
    try {
        TProtecaoSenha::Proteger(Segredo);
        QFAIL("Proteger aceitou uma chave com tamanho errado");
    } catch (const EErroLumivo &E) {
        QVERIFY(!E.Mensagem().isEmpty());
        QVERIFY(!E.Mensagem().contains(Segredo));
    }
    QCOMPARE(QFileInfo(Arquivo).size(), 31); // left for the user to decide
}

void TstProtecaoSenha::cabeNasColunas_data()
{
    QTest::addColumn<QString>("claro");
    QTest::addColumn<int>("coluna");
    const QString Euro(QChar(0x20AC)); // 3 bytes in UTF-8
    // The largest case below is 200 characters of 3 bytes: 600 bytes, 628 with nonce and tag, and
    // at most 840 in base64, which leaves room for the prefix in 1000. For 50 characters it is 178
    // bytes and at most 240.
    QTest::newRow("GBAK_SENHA 50 ascii") << QString(50, QLatin1Char('a')) << 400;
    QTest::newRow("GBAK_SENHA 50 de 3 bytes") << Euro.repeated(50) << 400;
    QTest::newRow("EMAIL_SENHA 200 de 3 bytes") << Euro.repeated(200) << 1000;
    // This character takes two UTF-16 units, so 100 of them fill 200 positions but need only 400
    // bytes in UTF-8, fewer than the 600 of the rows around it.
    QTest::newRow("FTP_SENHA 200 fora do BMP") << u"🔒"_s.repeated(100) << 1000;
    QTest::newRow("SENHA_BACKUP 200 de 3 bytes") << Euro.repeated(200) << 1000;
}

void TstProtecaoSenha::cabeNasColunas()
{
    QFETCH(QString, claro);
    QFETCH(int, coluna);
    const QString Protegido = TProtecaoSenha::Proteger(claro);
    QVERIFY2(Protegido.size() <= coluna, qPrintable(QString::number(Protegido.size())));
    QCOMPARE(TProtecaoSenha::Abrir(Protegido), claro);
}

void TstProtecaoSenha::variasThreadsUmaChave()
{
    constexpr int Threads = 8;
    constexpr int PorThread = 25;
    std::vector<QStringList> Protegidos(Threads);
    std::vector<int> Falhas(Threads, 0);
    // Holds the threads until the last one arrives, so that their first calls meet while no key
    // exists yet.
    std::latch Largada(Threads);
    std::vector<std::thread> Lista;
    for (int T = 0; T < Threads; ++T) {
        // T is copied because the loop goes on changing it. Each thread touches only its own
        // element of the two vectors, which are sized beforehand, so no lock is needed.
        Lista.emplace_back([&, T] {
            Largada.arrive_and_wait();
            for (int I = 0; I < PorThread; ++I) {
                // An exception leaving a thread function would end the whole program, so failures
                // are counted and checked after the joins.
                try {
                    Protegidos[size_t(T)] << TProtecaoSenha::Proteger(u"valor %1-%2"_s.arg(T).arg(I));
                } catch (...) {
                    ++Falhas[size_t(T)];
                }
            }
        });
    }
    for (auto &Th : Lista)
        Th.join();

    QVERIFY(!ArquivoChave().isEmpty());
    for (int T = 0; T < Threads; ++T) {
        QCOMPARE(Falhas[size_t(T)], 0);
        QCOMPARE(Protegidos[size_t(T)].size(), PorThread);
        // A thread that protected values with a key another thread then replaced would show up
        // here, as they'd no longer open.
        for (int I = 0; I < PorThread; ++I)
            QCOMPARE(TProtecaoSenha::Abrir(Protegidos[size_t(T)].at(I)), u"valor %1-%2"_s.arg(T).arg(I));
    }
}

void TstProtecaoSenha::variosProcessosUmaChave()
{
    constexpr int Processos = 6;
    std::vector<std::unique_ptr<QProcess>> Filhos;
    for (int P = 0; P < Processos; ++P) {
        auto Filho = std::make_unique<QProcess>();
        QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
        // The folder set in this process doesn't reach a new one, so it travels in the
        // environment, which also selects the child role in main.
        Amb.insert(QString::fromLatin1(VarFilho), FPasta);
        Amb.insert(u"LUMIVO_TST_PROTECAO_VALOR"_s, u"processo %1"_s.arg(P));
        Filho->setProcessEnvironment(Amb);
        // start doesn't wait for the child to finish, so the six can run side by side and compete
        // for the missing key.
        Filho->start(QCoreApplication::applicationFilePath(), {});
        Filhos.push_back(std::move(Filho));
    }
    QStringList Protegidos;
    for (auto &Filho : Filhos) {
        QVERIFY(Filho->waitForFinished(60000));
        QCOMPARE(Filho->exitCode(), 0);
        Protegidos << QString::fromUtf8(Filho->readAllStandardOutput()).trimmed();
    }

    QVERIFY(!ArquivoChave().isEmpty());
    for (int P = 0; P < Processos; ++P)
        QCOMPARE(TProtecaoSenha::Abrir(Protegidos.at(P)), u"processo %1"_s.arg(P));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(VarFilho)) {
        TProtecaoSenha::DefinirPastaChave(qEnvironmentVariable(VarFilho));
        try {
            // The prefix and base64 are ASCII, so Latin-1 loses nothing. Nothing else is printed,
            // as the parent takes the whole output as the value.
            const QByteArray Saida =
                TProtecaoSenha::Proteger(qEnvironmentVariable("LUMIVO_TST_PROTECAO_VALOR")).toLatin1();
            std::fwrite(Saida.constData(), 1, size_t(Saida.size()), stdout);
            return 0;
        } catch (...) {
            // Turns a failure into an exit code, which the parent compares with 0.
            return 1;
        }
    }
    QCoreApplication App(argc, argv);
    TstProtecaoSenha Teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Teste, argc, argv);
}

#include "tst_protecaosenha.moc"
