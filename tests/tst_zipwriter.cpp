/*
 * Drives a ZIP writer and a ZIP verifier end to end: a test builds source files in a temporary
 * folder, writes an archive from them and judges it with outside readers (unzip, 7z, Python's
 * zipfile) or with the verifier. Source failures are injected by writer subclasses that override
 * the opening of a source, so the real writing code still runs. Damage is made by patching bytes
 * of a finished archive and expecting an exception that names the entry. Test content comes from
 * seeded generators, so the expected bytes can be rebuilt for comparison. The temporary folder
 * exists only while a test runs, and the path helpers depend on it.
 */
#include "support/ComandoTeste.h"
#include "engine/arquivos/NomeBruto.h"
#include "engine/zip/ZipVerificador.h"
#include "engine/zip/ZipWriter.h"
#include "util/ErroLumivo.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <locale.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Python's zipfile: CRC check of every entry (testzip), then every entry's
// header fields as JSON, and optionally the extraction into a folder.
const QString KScriptPython = uR"(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
ruim = z.testzip()
if ruim is not None:
    print("CRC errado:", ruim); sys.exit(1)
saida = []
for i in z.infolist():
    saida.append({"nome": i.filename, "flag": i.flag_bits, "sistema": i.create_system,
                  "metodo": i.compress_type, "versao": i.extract_version, "data": list(i.date_time),
                  "atributos": i.external_attr, "extra": i.extra.hex(), "tamanho": i.file_size,
                  "comprimido": i.compress_size, "offset": i.header_offset})
if len(sys.argv) > 2:
    z.extractall(sys.argv[2])
print(json.dumps(saida))
)"_s;

// The same size and seed give the same bytes on every call, which lets tests regenerate content
// instead of keeping it, and a shorter text is a prefix of a longer one with the same seed. Word
// and separator repeats compress well while the random numbers do not, so the compression level
// makes a visible difference. A size of 0 gives an empty array.
QByteArray TextoSemiCompressivel(qint64 ATamanho, quint32 ASemente)
{
    static const char *const Palavras[] = {"cliente", "produto", "valor", "nota", "fiscal", "emitente",
                                           "destino", "imposto", "ICMS", "quantidade", "unidade", "total"};
    QRandomGenerator G(ASemente);
    QByteArray Dados;
    // The loop appends whole records and may overshoot before the truncation. The longest record
    // is "quantidade" plus ';', six digits and a separator, 18 bytes, so 64 spare bytes avoid a
    // reallocation.
    Dados.reserve(ATamanho + 64);
    while (Dados.size() < ATamanho) {
        // The bound must equal the number of words in the table: a larger one would read past its
        // end, and changing it also changes the content made from each seed.
        Dados += Palavras[G.bounded(12)];
        Dados += ';';
        Dados += QByteArray::number(G.bounded(1000000));
        Dados += (G.bounded(8) == 0) ? '\n' : ' ';
    }
    Dados.truncate(ATamanho);
    return Dados;
}

// Noise that deflate cannot shrink to any useful degree, for tests where the stored size has to
// stay close to the original. The buffer starts uninitialized, and the loop writes every byte of
// it.
QByteArray Aleatorio(qint64 ATamanho, quint32 ASemente)
{
    QByteArray Dados(ATamanho, Qt::Uninitialized);
    QRandomGenerator G(ASemente);
    for (qint64 I = 0; I < ATamanho; ++I)
        Dados[I] = char(G.bounded(256));
    return Dados;
}

using TDano = std::function<void(QByteArray &)>;

// A source that returns the file's first bytes and then a read error.
class TOrigemFalha : public QIODevice
{
public:
    TOrigemFalha(const QString &AArquivo, qint64 ALimite)
        : FArquivo(AArquivo), FLimite(ALimite)
    {
        FArquivo.open(QIODevice::ReadOnly);
        // Unbuffered keeps QIODevice from reading ahead on its own, so the failure comes at the
        // chosen byte as the caller's own reads reach it.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *ADados, qint64 AMax) override
    {
        // The error comes only on the read after the allowed bytes were handed out; until then the
        // last read is merely cut short. With a limit of 1500000 and requests of 1 MiB, the first
        // gives 1048576 bytes, the second 451424, and the third returns -1. A limit of 0 fails the
        // very first read.
        if (FLido >= FLimite) {
            setErrorString(u"erro de E/S simulado"_s);
            return -1;
        }
        const qint64 R = FArquivo.read(ADados, std::min(AMax, FLimite - FLido));
        // A failed read returns -1, which must not lower the count of bytes delivered.
        FLido += std::max<qint64>(R, 0);
        return R;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile FArquivo;
    qint64 FLimite;
    qint64 FLido = 0;
};

// Replaces the source of one chosen file by a failing one and leaves the others alone.
// ArquivoFalho and FalharApos have to be set before that file is added; while ArquivoFalho is not
// set, failures such as a missing file come from the real opening code.
class TZipWriterComFalha : public TZipWriter
{
public:
    using TZipWriter::TZipWriter;
    QString ArquivoFalho;
    qint64 FalharApos = 0;

protected:
    std::unique_ptr<QIODevice> AbrirOrigem(const QString &AArquivo, TArquivoOrigem::TInfo &AInfo) override
    {
        // The real opening runs first even for the failing file, so whatever it does with AInfo
        // and whatever it throws stay as in normal use. Only the device it returns is swapped, and
        // the original one is closed when Real goes out of scope.
        std::unique_ptr<QIODevice> Real = TZipWriter::AbrirOrigem(AArquivo, AInfo);
        if (AArquivo != ArquivoFalho)
            return Real;
        return std::make_unique<TOrigemFalha>(AArquivo, FalharApos);
    }
};

// Reads a file through and raises the interruption flag once ALimite bytes
// were read; counts what was read.
class TOrigemQueInterrompe : public QIODevice
{
public:
    // Takes ownership of the wrapped device but only refers to the flag and the counter. Both have
    // to outlive this object, and this is how the test can still read them once the device is
    // gone.
    TOrigemQueInterrompe(std::unique_ptr<QIODevice> AReal, qint64 ALimite, std::atomic<bool> &AFlag, qint64 &ALidos)
        : FReal(std::move(AReal)), FLimite(ALimite), FFlag(AFlag), FLidos(ALidos)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *ADados, qint64 AMax) override
    {
        const qint64 N = FReal->read(ADados, AMax);
        if (N > 0)
            FLidos += N;
        // Checked after the read, so the block that reaches the limit is still delivered and the
        // stop must be noticed by the writer itself. With a limit of 0 the first read already
        // raises the flag.
        if (FLidos >= FLimite)
            FFlag = true;
        return N;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::unique_ptr<QIODevice> FReal;
    qint64 FLimite;
    std::atomic<bool> &FFlag;
    qint64 &FLidos;
};

// Holds the flag and the counter that its wrapped source updates from inside the reads. The test
// has to hand &Flag to DefinirInterrupcao itself; otherwise raising it would stop nothing.
class TZipWriterInterrompido : public TZipWriter
{
public:
    QString Arquivo;
    qint64 Limite = 0;
    qint64 Lidos = 0;
    // Nothing lowers this flag again. Before more files can be added the test has to detach it
    // from the writer.
    std::atomic<bool> Flag{false};

protected:
    std::unique_ptr<QIODevice> AbrirOrigem(const QString &AArquivo, TArquivoOrigem::TInfo &AInfo) override
    {
        std::unique_ptr<QIODevice> Real = TZipWriter::AbrirOrigem(AArquivo, AInfo);
        if (AArquivo != Arquivo)
            return Real;
        return std::make_unique<TOrigemQueInterrompe>(std::move(Real), Limite, Flag, Lidos);
    }
};

// Changes the source file on disk right after it was opened (and its size
// taken), before the writer reads it.
class TZipWriterQueAltera : public TZipWriter
{
public:
    QString ArquivoAlterado;
    qint64 NovoTamanho = 0;
    QByteArray Acrescimo;

protected:
    std::unique_ptr<QIODevice> AbrirOrigem(const QString &AArquivo, TArquivoOrigem::TInfo &AInfo) override
    {
        std::unique_ptr<QIODevice> Origem = TZipWriter::AbrirOrigem(AArquivo, AInfo);
        if (AArquivo != ArquivoAlterado)
            return Origem;
        // A second handle changes the same file in place, without replacing it, so the handle
        // already open in Origem sees the new content. The file ends up with NovoTamanho old bytes
        // followed by Acrescimo: 1000 kept and 500 added give 1500. F closes as the method
        // returns, which flushes its buffer before the caller starts to read.
        QFile F(AArquivo);
        if (!F.open(QIODevice::ReadWrite) || !F.resize(NovoTamanho) || !F.seek(NovoTamanho) ||
            F.write(Acrescimo) != Acrescimo.size())
            qFatal("não foi possível alterar o arquivo de teste");
        return Origem;
    }
};

// The system's text for AErro, in the user's language and in plain English
// (Qt words some errors itself, in English).
QStringList RazoesDoSistema(int AErro)
{
    // The text is copied into a QString at once, because the buffer behind strerror may be
    // overwritten by a later call.
    QStringList Razoes{QString::fromLocal8Bit(std::strerror(AErro))};
    // If the C locale cannot be created, the list just keeps the text in the user's language. The
    // text from strerror_l is copied before the locale it depends on is freed.
    if (const locale_t C = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr))) {
        Razoes << QString::fromLatin1(::strerror_l(AErro, C));
        ::freelocale(C);
    }
    return Razoes;
}

// An empty list of options gives false, so a missing list of reasons cannot make a check pass.
bool ContemUma(const QString &ATexto, const QStringList &AOpcoes)
{
    return std::any_of(AOpcoes.cbegin(), AOpcoes.cend(), [&](const QString &O) { return ATexto.contains(O); });
}

QJsonObject InspecaoPython(const QString &AZip)
{
    // Runs the inspection script kept in the source tree. The empty u"" literal in front makes the
    // whole concatenation with the path macro a UTF-16 literal.
    const TResultado R = Rodar(u"/usr/bin/python3"_s, {u"" LUMIVO_SOURCE_DIR "/tests/support/zip_inspecao.py"_s, AZip});
    if (R.Codigo != 0)
        qWarning("%s", R.Saida.constData());
    // Output that is not a JSON object gives an empty object here, so a failed script shows up as
    // zero entries in the callers' size checks, with its output already in the test log.
    return QJsonDocument::fromJson(R.Saida).object();
}

} // namespace

// Makes the damage functions known to Qt's metatype system, through which addColumn and QFETCH
// carry them as test data. The macro has to stay at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(TDano)

class TstZipWriter : public QObject
{
    Q_OBJECT

private:
    // Owned by hand: created in init and deleted in cleanup, which Qt Test runs around every data
    // row. Each row therefore starts with an empty folder and can reuse names such as a.zip.
    QTemporaryDir *FDir = nullptr;

    QString Caminho(const QString &ARelativo) const { return FDir->filePath(ARelativo); }

    // Source files keep their first version (and modification time), so
    // archives made of the same list can be compared byte by byte.
    QString Origem(const QString &ANome, const QByteArray &AConteudo)
    {
        // If the file is already there, AConteudo is ignored. Two different contents under one
        // name within a test would silently give the first one, so names have to be unique per
        // content.
        const QString C = Caminho(u"origem/"_s + ANome);
        return QFileInfo::exists(C) ? C : Gravar(u"origem/"_s + ANome, AConteudo);
    }

    QString Gravar(const QString &ARelativo, const QByteArray &AConteudo)
    {
        const QString C = Caminho(ARelativo);
        // Names may carry folders, as "Relatórios/relatório ção.txt" does, and QFile does not
        // create missing ones.
        QDir().mkpath(QFileInfo(C).absolutePath());
        QFile F(C);
        // A fixture that cannot be written ends the whole program through qFatal, since results
        // obtained without it would mean nothing.
        if (!F.open(QIODevice::WriteOnly) || F.write(AConteudo) != AConteudo.size())
            qFatal("não foi possível criar o arquivo de teste");
        return C;
    }

    // Files of the usual mix: sizes on both sides of the 1 MiB blocks.
    QList<QPair<QString, QByteArray>> Conjunto() const
    {
        // Seeds are fixed, so each call returns equal content and a test can compare against a
        // fresh list. The sizes matter: banco.fdb has three full blocks and 777 bytes more,
        // aleatorio.pdf leaves 4321 bytes for its second block, and two files end exactly on a
        // block boundary. nivelPorEntrada pairs its levels with these entries by position, so a
        // new entry needs a new level there.
        return {
            {u"vazio.txt"_s, QByteArray()},
            {u"pequeno.xml"_s, TextoSemiCompressivel(12345, 1)},
            {u"Relatórios/relatório ção.txt"_s, TextoSemiCompressivel(4000, 2)},
            {u".oculto"_s, "segredo\n"},
            {u"bloco-exato.bin"_s, TextoSemiCompressivel(1 << 20, 3)},
            {u"dois-blocos-exatos.bin"_s, TextoSemiCompressivel(2 << 20, 4)},
            {u"banco.fdb"_s, TextoSemiCompressivel((3 << 20) + 777, 5)},
            {u"aleatorio.pdf"_s, Aleatorio((1 << 20) + 4321, 6)},
            // Blocks of long runs and of text and noise side by side.
            {u"zeros.img"_s, QByteArray((2 << 20) + 5, '\0')},
            {u"misto.dll"_s, TextoSemiCompressivel(1 << 20, 7) + Aleatorio(700000, 8) + TextoSemiCompressivel(900000, 9)},
        };
    }

    // Writes the archive of the list (entry names as given) and returns its path.
    QString Compactar(const QString &AZip, const QList<QPair<QString, QByteArray>> &AArquivos, int AThreads = 0,
                      qint64 AEmVoo = 0)
    {
        TZipWriter W(AThreads);
        // A limit of 0 means the writer keeps its own; only a positive value overrides it, and it
        // is set before the archive is created.
        if (AEmVoo > 0)
            W.DefinirLimiteEmVoo(AEmVoo);
        W.Criar(Caminho(AZip));
        for (const auto &[Nome, Conteudo] : AArquivos)
            W.AdicionarArquivo(Origem(Nome, Conteudo), Nome);
        // The archive is complete only after this call. Errors of the writer are thrown and not
        // caught here, so they fail the calling test.
        W.Fechar();
        return Caminho(AZip);
    }

    // Returns one object per entry, in the order of the central directory, and also extracts the
    // archive when AExtrair is given. The script tests all CRCs first and prints plain text on a
    // bad one; that is not JSON, so the result is an empty array and the callers' size checks
    // fail.
    static QJsonArray InfoPython(const QString &AZip, const QString &AExtrair = {})
    {
        QStringList Args{u"-c"_s, KScriptPython, AZip};
        if (!AExtrair.isEmpty())
            Args << AExtrair;
        const TResultado R = Rodar(u"/usr/bin/python3"_s, Args);
        if (R.Codigo != 0)
            qWarning("%s", R.Saida.constData());
        return QJsonDocument::fromJson(R.Saida).array();
    }

    // Where the data of the entry starts (its name's first occurrence is in its local header).
    static qsizetype InicioDados(const QByteArray &AZip, const QByteArray &ANome)
    {
        // A local header has 30 fixed bytes before the name, so the name's position minus 30 is
        // where it starts. A name that is not found gives -1 - 30 = -31, caught below as negative.
        // The name must not occur earlier in the file, for example as part of another entry's
        // name.
        const qsizetype Local = AZip.indexOf(ANome) - 30;
        // Header numbers are little-endian. The quint8 cast keeps bytes of 0x80 and above from
        // turning negative where char is signed.
        const auto Le16 = [&](qsizetype P) { return qsizetype(quint8(AZip[P])) | (qsizetype(quint8(AZip[P + 1])) << 8); };
        if (Local < 0 || AZip.mid(Local, 4) != QByteArray("PK\x03\x04", 4))
            qFatal("cabeçalho local não encontrado");
        // The data follow the name and the extra field, whose lengths sit at offsets 26 and 28.
        // For a first entry "um.txt" without an extra field that is 0 + 30 + 6 + 0 = 36.
        return Local + 30 + Le16(Local + 26) + Le16(Local + 28);
    }

    static void Danificar(const QString &AZip, const TDano &ADano)
    {
        QFile F(AZip);
        if (!F.open(QIODevice::ReadWrite))
            qFatal("não foi possível abrir o arquivo de teste");
        // The whole archive is handed to ADano in memory, so a damage function may change its
        // length as well as single bytes.
        QByteArray Bytes = F.readAll();
        ADano(Bytes);
        // Emptying the file first matters when the damaged version is shorter: otherwise the old
        // tail would remain behind it.
        if (!F.resize(0) || !F.seek(0) || F.write(Bytes) != Bytes.size())
            qFatal("não foi possível gravar o arquivo de teste");
    }

    // The check macros return only from this helper. A mismatch is recorded as a failure of the
    // test, but the caller carries on with its next statement. Extra files in the folder are not
    // noticed, which is why callers also compare the number of entries.
    void ConferirExtraidos(const QString &APasta, const QList<QPair<QString, QByteArray>> &AArquivos)
    {
        for (const auto &[Nome, Conteudo] : AArquivos) {
            QFile F(APasta + u'/' + Nome);
            QVERIFY2(F.open(QIODevice::ReadOnly), qPrintable(Nome));
            QVERIFY2(F.readAll() == Conteudo, qPrintable(Nome));
        }
    }

private slots:
    void init() { FDir = new QTemporaryDir(); }
    void cleanup()
    {
        // QTemporaryDir cannot remove names that are not UTF-8; the standard
        // library goes by their bytes.
        std::error_code Erro;
        // This overload reports problems through Erro instead of throwing, so a failed removal
        // cannot throw out of cleanup. It has to run before the delete, while FDir still knows the
        // path.
        std::filesystem::remove_all(QFile::encodeName(FDir->path()).toStdString(), Erro);
        delete FDir;
        FDir = nullptr;
    }

    // Every independent reader accepts the archive and lists the names,
    // accented ones included, as they were given.
    void aceitoPorLeitoresIndependentes_data()
    {
        // Each row gives a program, its arguments for testing and for listing an archive, and the
        // text it prints before a name on the line. unzip -Z1 prints bare names, so its prefix is
        // empty, while 7z -slt prints lines such as "Path = vazio.txt".
        QTest::addColumn<QString>("programa");
        QTest::addColumn<QStringList>("teste");
        QTest::addColumn<QStringList>("listagem");
        QTest::addColumn<QString>("prefixo");
        QTest::newRow("unzip") << u"unzip"_s << QStringList{u"-t"_s} << QStringList{u"-Z1"_s} << QString();
        QTest::newRow("7z") << u"7z"_s << QStringList{u"t"_s} << QStringList{u"l"_s, u"-slt"_s} << u"Path = "_s;
    }
    void aceitoPorLeitoresIndependentes()
    {
        QFETCH(QString, programa);
        QFETCH(QStringList, teste);
        QFETCH(QStringList, listagem);
        QFETCH(QString, prefixo);
        const auto Arquivos = Conjunto();
        const QString Zip = Compactar(u"a.zip"_s, Arquivos);

        // The archive path is appended to the row's own copy of the arguments, so it always comes
        // last on the command line.
        const TResultado T = Rodar(programa, teste << Zip);
        QVERIFY2(T.Codigo == 0, T.Saida.constData());
        const TResultado L = Rodar(programa, listagem << Zip);
        QCOMPARE(L.Codigo, 0);
        const QStringList Linhas = QString::fromUtf8(L.Saida).split(u'\n');
        // contains() on the list wants a whole line to be equal, so a mangled accent or a changed
        // folder fails. Other lines in the output, such as headings, do no harm.
        for (const auto &Par : Arquivos)
            QVERIFY2(Linhas.contains(prefixo + Par.first), qPrintable(Par.first));
    }

    // Python's zipfile checks every CRC and gives back the same bytes.
    void conteudoIgualAoOriginal()
    {
        const auto Arquivos = Conjunto();
        const QString Zip = Compactar(u"a.zip"_s, Arquivos);
        const QJsonArray Info = InfoPython(Zip, Caminho(u"extraido"_s));
        QCOMPARE(Info.size(), Arquivos.size());
        ConferirExtraidos(Caminho(u"extraido"_s), Arquivos);
        // Verificar returns nothing and reports problems by throwing, so the call itself is the
        // assertion: an exception leaving the slot fails the test.
        TZipVerificador::Verificar(Zip);
    }

    // A level per entry, changed between entries, blocks of several MiB
    // included: every reader accepts the archive and gets the same bytes,
    // the level really changes what is stored, and a level outside 1..9 is
    // refused without harming the archive.
    void nivelPorEntrada()
    {
        const auto Arquivos = Conjunto();
        const int Niveis[] = {1, 6, 9, 3, 1, 2, 6, 4, 9, 1};
        // The lambda for misto.zip indexes Niveis by entry number, so a shorter table would be
        // read out of bounds. By position, banco.fdb gets level 6 and misto.dll, the last one,
        // level 1.
        QCOMPARE(std::size(Niveis), size_t(Arquivos.size()));
        const auto Gravar = [&](const QString &AZip, const std::function<int(int)> &ANivel) {
            TZipWriter W;
            QCOMPARE(W.Nivel(), TZipWriter::KNivelPadrao);
            W.Criar(Caminho(AZip));
            for (qsizetype I = 0; I < Arquivos.size(); ++I) {
                // Set before each entry is added, so that the level changes while blocks of
                // earlier entries may still be at work; each entry has to keep the level it was
                // added with.
                W.DefinirNivel(ANivel(int(I)));
                W.AdicionarArquivo(Origem(Arquivos[I].first, Arquivos[I].second), Arquivos[I].first);
            }
            QVERIFY_THROWS_EXCEPTION(EErroArquivo, W.DefinirNivel(0));
            QVERIFY_THROWS_EXCEPTION(EErroArquivo, W.DefinirNivel(10));
            // The two refused values must leave the last accepted level in place: 1 for misto.zip
            // and rapido.zip, 9 for menor.zip.
            QCOMPARE(W.Nivel(), ANivel(int(Arquivos.size()) - 1));
            W.Fechar();
        };
        Gravar(u"misto.zip"_s, [&](int I) { return Niveis[I]; });
        Gravar(u"rapido.zip"_s, [](int) { return 1; });
        Gravar(u"menor.zip"_s, [](int) { return 9; });
        const QString Misto = Caminho(u"misto.zip"_s);

        for (const auto &[Programa, Teste] : {std::pair{u"unzip"_s, u"-t"_s}, std::pair{u"7z"_s, u"t"_s}}) {
            const TResultado T = Rodar(Programa, {Teste, Misto});
            QVERIFY2(T.Codigo == 0, T.Saida.constData());
        }
        QCOMPARE(InfoPython(Misto, Caminho(u"extraido"_s)).size(), Arquivos.size());
        ConferirExtraidos(Caminho(u"extraido"_s), Arquivos);
        TZipVerificador::VerificarCompleto(Misto);

        // Gives -1 for a name that is not listed, which the Menor > 0 check below turns into a
        // failure.
        const auto Comprimido = [&](const QString &AZip, const QString &ANome) {
            for (const QJsonValue &V : InfoPython(Caminho(AZip)))
                if (V[u"nome"_s].toString() == ANome)
                    return V[u"comprimido"_s].toInteger();
            return qint64(-1);
        };
        // Only semi-compressible text is compared. A strict difference between levels cannot be
        // expected of the empty file or of pure noise.
        for (const QString &Nome : {u"banco.fdb"_s, u"pequeno.xml"_s}) {
            const qint64 Rapido = Comprimido(u"rapido.zip"_s, Nome), Menor = Comprimido(u"menor.zip"_s, Nome);
            QVERIFY2(Menor > 0 && Rapido > Menor, qPrintable(u"%1: nível 1 %2, nível 9 %3"_s.arg(Nome).arg(Rapido).arg(Menor)));
        }
    }

    // Header fields of every entry, and no ZIP64 record below the limits.
    void camposDosCabecalhos()
    {
        const QString Arquivo = Gravar(u"nota.xml"_s, TextoSemiCompressivel(5000, 7));
        {
            QFile F(Arquivo);
            QVERIFY(F.open(QIODevice::ReadWrite));
            // ZIP's DOS time counts in steps of two seconds, so an even second is needed for the
            // exact comparison below. The time is set after the content was written, since a later
            // write would change it, and the block closes the file before the writer opens it.
            QVERIFY(F.setFileTime(QDateTime(QDate(2023, 5, 17), QTime(14, 32, 10)), QFileDevice::FileModificationTime));
            QVERIFY(F.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                     | QFileDevice::ReadOther));
        }
        TZipWriter W;
        W.Criar(Caminho(u"a.zip"_s));
        // The backslashes are deliberate: the stored name is expected with forward slashes, the
        // only separator ZIP allows.
        W.AdicionarArquivo(Arquivo, u"NFE\\2023-05\\nota ç.xml"_s);
        W.Fechar();
        QCOMPARE(W.QtdEntradas(), 1);
        QCOMPARE(W.BytesOriginais(), 5000);

        const QJsonArray Info = InfoPython(Caminho(u"a.zip"_s));
        QCOMPARE(Info.size(), 1);
        const QJsonObject E = Info[0].toObject();
        QCOMPARE(E[u"nome"_s].toString(), u"NFE/2023-05/nota ç.xml"_s);
        QCOMPARE(E[u"flag"_s].toInt() & 0x0800, 0x0800);
        QCOMPARE(E[u"sistema"_s].toInt(), 3);
        QCOMPARE(E[u"metodo"_s].toInt(), 8);
        QCOMPARE(E[u"versao"_s].toInt(), 20);
        QCOMPARE(E[u"data"_s].toArray(), (QJsonArray{2023, 5, 17, 14, 32, 10}));
        // The upper 16 bits hold the Unix mode: 0100000 for a regular file plus the 0644
        // permissions set above.
        QCOMPARE(E[u"atributos"_s].toInteger() >> 16, 0100644);
        // The extra field is compared as hex text. Its header ID is little-endian, so the ZIP64 ID
        // 0x0001 reads as "0100"; the test looks at the first field only.
        QVERIFY2(!E[u"extra"_s].toString().startsWith(u"0100"_s), "extra ZIP64 sem necessidade");

        QFile Zip(Caminho(u"a.zip"_s));
        QVERIFY(Zip.open(QIODevice::ReadOnly));
        const QByteArray Bytes = Zip.readAll();
        QVERIFY(!Bytes.contains(QByteArray("PK\x06\x06", 4)));
        QVERIFY(!Bytes.contains(QByteArray("PK\x06\x07", 4)));
    }

    // Blocks compressed apart and chained into one stream cost next to
    // nothing: the size stays within 1% of zip -6 and within 0.05% of one
    // single deflate stream of the whole file (unprimed blocks lose ~0.2%).
    void tamanhoProximoDoZip()
    {
        const QByteArray Dados = TextoSemiCompressivel(6 << 20, 8);
        const QString Arquivo = Gravar(u"grande.txt"_s, Dados);
        TZipWriter W;
        W.Criar(Caminho(u"nosso.zip"_s));
        W.AdicionarArquivo(Arquivo, u"grande.txt"_s);
        W.Fechar();
        const QJsonArray Info = InfoPython(Caminho(u"nosso.zip"_s));
        QCOMPARE(Info.size(), 1);
        const qint64 Nosso = Info[0][u"comprimido"_s].toInteger();

        const TResultado R = Rodar(u"zip"_s, {u"-6"_s, u"-j"_s, u"-X"_s, Caminho(u"zip.zip"_s), Arquivo});
        QCOMPARE(R.Codigo, 0);
        const qint64 Zip = QFileInfo(Caminho(u"zip.zip"_s)).size();
        // Integer arithmetic for 1% more: a zip file of 2000000 bytes allows 2020000. The zip side
        // is the size of the whole file, headers included, while ours is the compressed data of
        // the entry alone.
        QVERIFY2(Nosso <= Zip * 101 / 100, qPrintable(u"%1 contra %2 do zip"_s.arg(Nosso).arg(Zip)));

        // The window value -15 asks zlib for raw deflate, without its own header and checksum,
        // which is the form a ZIP entry stores. The two numbers are thus directly comparable.
        const TResultado Z = Rodar(u"/usr/bin/python3"_s,
                                   {u"-c"_s, u"import sys, zlib; c = zlib.compressobj(6, zlib.DEFLATED, -15); "
                                             u"d = open(sys.argv[1], 'rb').read(); print(len(c.compress(d) + c.flush()))"_s,
                                    Arquivo});
        const qint64 Unico = Z.Saida.trimmed().toLongLong();
        // Output that is not a number converts to 0, so this check also catches a script that
        // failed to run.
        QVERIFY(Unico > 0);
        // Unico / 2000 is the 0.05% margin: a single stream of 2000000 bytes allows 1000 more.
        QVERIFY2(Nosso <= Unico + Unico / 2000, qPrintable(u"%1 contra %2 de um fluxo único"_s.arg(Nosso).arg(Unico)));
    }

    // Entries go in the order added whatever the number of threads and the
    // data kept in flight.
    void mesmosBytesComQualquerNumeroDeThreads()
    {
        auto Arquivos = Conjunto();
        // Forty small files from 3000 to 41883 bytes after the large ones let threads finish out
        // of order, which is when a mistake in the writing order would show.
        for (int I = 0; I < 40; ++I)
            Arquivos.append({u"NFE/2024-01/%1.xml"_s.arg(I), TextoSemiCompressivel(3000 + 997 * I, 100 + I)});
        const auto Ler = [](const QString &ACaminho) {
            QFile F(ACaminho);
            return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
        };
        // The three archives use the same files on disk, as Origem does not rewrite them. Fresh
        // files would have other modification times, and the headers would differ for that reason
        // alone.
        const QByteArray Um = Ler(Compactar(u"um.zip"_s, Arquivos, 1));
        const QByteArray Quatro = Ler(Compactar(u"quatro.zip"_s, Arquivos, 4));
        // One MiB in flight is less than banco.fdb alone needs, so the writer has to work through
        // a single entry under the limit.
        const QByteArray Contido = Ler(Compactar(u"contido.zip"_s, Arquivos, 4, 1 << 20));
        // Ler returns an empty array for a file it cannot open, and empty arrays compare equal.
        // Without this check the next two could pass with nothing read.
        QVERIFY(!Um.isEmpty());
        QVERIFY(Um == Quatro);
        QVERIFY(Um == Contido);
    }

    // A file that fails leaves the archive exactly as if it had not been
    // tried: same bytes as an archive without it, later entries intact.
    void falhaDeLeituraNaoDeixaEntrada_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<qint64>("tamanho");
        QTest::addColumn<qint64>("falharApos");
        QTest::newRow("inexistente") << u"inexistente"_s << qint64(0) << qint64(0);
        QTest::newRow("pasta") << u"pasta"_s << qint64(0) << qint64(0);
        // Refused without waiting for a writer at the other end.
        QTest::newRow("fifo") << u"fifo"_s << qint64(0) << qint64(0);
        QTest::newRow("apagado depois de listado") << u"apagado"_s << qint64(5000) << qint64(0);
        QTest::newRow("erro de leitura logo no início") << u"erro"_s << qint64(20000) << qint64(0);
        // With blocks of 1 MiB, 1500000 falls between 1048576 and 2097152, in the second block;
        // the next row's 2600000 falls before 3145728, in the third.
        QTest::newRow("erro de leitura no segundo bloco") << u"erro"_s << qint64(3 << 20) << qint64(1500000);
        QTest::newRow("erro de leitura no terceiro bloco") << u"erro"_s << qint64(3 << 20) << qint64(2600000);
        // Far past the data kept in flight: part of the entry is already in the file.
        QTest::newRow("erro de leitura depois de gravar parte") << u"erro"_s << qint64(48 << 20)
                                                                << qint64(40 << 20);
    }
    void falhaDeLeituraNaoDeixaEntrada()
    {
        QFETCH(QString, caso);
        QFETCH(qint64, tamanho);
        QFETCH(qint64, falharApos);
        const QList<QPair<QString, QByteArray>> Bons = {
            {u"antes.txt"_s, TextoSemiCompressivel(30000, 9)},
            {u"depois.bin"_s, TextoSemiCompressivel((2 << 20) + 5, 10)},
            {u"ultimo.xml"_s, TextoSemiCompressivel(700, 11)},
        };
        QString Falho = Caminho(u"falho"_s);
        // For "inexistente" nothing is created. "apagado" and "erro" both start as a real file of
        // the given size; the first is removed later, the second fails while being read.
        if (caso == u"pasta"_s)
            QDir().mkpath(Falho);
        else if (caso == u"fifo"_s)
            QCOMPARE(::mkfifo(QFile::encodeName(Falho).constData(), 0644), 0);
        else if (caso != u"inexistente"_s)
            Gravar(u"falho"_s, TextoSemiCompressivel(tamanho, 12));

        TZipWriterComFalha W;
        // Only this case uses the injected source. In the others the real opening of the file has
        // to fail.
        if (caso == u"erro"_s) {
            W.ArquivoFalho = Falho;
            W.FalharApos = falharApos;
        }
        W.Criar(Caminho(u"com-falha.zip"_s));
        W.AdicionarArquivo(Origem(Bons[0].first, Bons[0].second), Bons[0].first);
        if (caso == u"apagado"_s)
            QVERIFY(QFile::remove(Falho));
        try {
            W.AdicionarArquivo(Falho, u"falho"_s);
            QFAIL("a falha não foi lançada");
        } catch (const EErroArquivo &E) {
            QVERIFY2(E.Mensagem().contains(Falho), qPrintable(E.Mensagem()));
        }
        // A source that cannot be read must not spoil the archive, in contrast to a failed write,
        // after which Inutilizado() is true.
        QVERIFY(!W.Inutilizado());
        for (qsizetype I = 1; I < Bons.size(); ++I)
            W.AdicionarArquivo(Origem(Bons[I].first, Bons[I].second), Bons[I].first);
        W.Fechar();
        QCOMPARE(W.QtdEntradas(), 3);

        // The reference archive takes the same source files in the same order, without the failing
        // one. Byte equality therefore also shows that no part of the failed entry remained and
        // that later offsets did not shift.
        const QString SemFalha = Compactar(u"sem-falha.zip"_s, Bons);
        QFile A(Caminho(u"com-falha.zip"_s)), B(SemFalha);
        QVERIFY(A.open(QIODevice::ReadOnly) && B.open(QIODevice::ReadOnly));
        QVERIFY(A.readAll() == B.readAll());
        QCOMPARE(InfoPython(A.fileName(), Caminho(u"extraido"_s)).size(), 3);
        ConferirExtraidos(Caminho(u"extraido"_s), Bons);
    }

    // A stop request is seen inside a file, block by block: a large file
    // is not read to its end first. The file is left out and the archive
    // stays usable.
    void interrupcaoDentroDoArquivo_data()
    {
        QTest::addColumn<qint64>("tamanho");
        QTest::addColumn<qint64>("pararApos");
        QTest::newRow("já no primeiro bloco") << qint64(8 << 20) << qint64(0);
        // Stopping after 40 MiB leaves room for at most 43 MiB read in the check below, so a
        // writer that notices the flag only at the end of the file would fail clearly.
        QTest::newRow("no meio de um arquivo de 700 MB") << qint64(700ll << 20) << qint64(40 << 20);
    }
    void interrupcaoDentroDoArquivo()
    {
        QFETCH(qint64, tamanho);
        QFETCH(qint64, pararApos);
        // Sparse: no disk is spent on the large case.
        const QString Grande = Caminho(u"grande.img"_s);
        {
            QFile F(Grande);
            QVERIFY(F.open(QIODevice::WriteOnly) && F.resize(tamanho));
        }
        const QList<QPair<QString, QByteArray>> Bons = {
            {u"antes.txt"_s, TextoSemiCompressivel(30000, 13)},
            {u"depois.bin"_s, TextoSemiCompressivel((2 << 20) + 5, 14)},
        };
        TZipWriterInterrompido W;
        W.Arquivo = Grande;
        W.Limite = pararApos;
        // The writer receives a pointer to the flag that its own source raises during a read, so
        // the stop arrives in the middle of a file without a second thread or any timing.
        W.DefinirInterrupcao(&W.Flag);
        W.Criar(Caminho(u"interrompido.zip"_s));
        W.AdicionarArquivo(Origem(Bons[0].first, Bons[0].second), Bons[0].first);
        QVERIFY_THROWS_EXCEPTION(EZipInterrompido, W.AdicionarArquivo(Grande, u"grande.img"_s));
        QVERIFY(!W.Inutilizado());
        // At most the block being read and the one read ahead.
        QVERIFY2(W.Lidos <= pararApos + (3 << 20), qPrintable(QString::number(W.Lidos)));
        // The flag is still raised, so the next file would be interrupted as well if the writer
        // kept looking at it.
        W.DefinirInterrupcao(nullptr);
        W.AdicionarArquivo(Origem(Bons[1].first, Bons[1].second), Bons[1].first);
        W.Fechar();
        QCOMPARE(W.QtdEntradas(), 2);
        QCOMPARE(InfoPython(Caminho(u"interrompido.zip"_s), Caminho(u"extraido"_s)).size(), 2);
        ConferirExtraidos(Caminho(u"extraido"_s), Bons);
    }

    // A name that is not UTF-8 (a Latin-1 file of an old Windows tool) is
    // stored with its own bytes and without the UTF-8 flag; readers list and
    // extract it under those bytes.
    void nomeNaoUtf8GuardaOsBytes()
    {
        QVERIFY(QDir().mkpath(Caminho(u"origem"_s)));
        // The bytes F3 and E7 stand alone here, which no valid UTF-8 text allows. The path is
        // built as bytes and the file is made with POSIX calls, so no conversion can alter them.
        const QByteArray Bruto = QFile::encodeName(Caminho(u"origem"_s)) + "/relat\xF3rio \xE7.txt";
        {
            const int Fd = ::open(Bruto.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            QVERIFY(Fd >= 0);
            QCOMPARE(::write(Fd, "latin-1", 7), ssize_t(7));
            ::close(Fd);
        }
        const QString Arquivo = TNomeBruto::DeBytes(Bruto);
        // Mixes ordinary text in the folder with kept bytes in the file name. The stored name is
        // expected to have "ção" in UTF-8 and the rest as raw Latin-1; as the whole is not valid
        // UTF-8, the flag must be off.
        const QString Nome = u"Pasta ção/"_s + TNomeBruto::DeBytes("relat\xF3rio \xE7.txt");
        const QString Normal = Gravar(u"origem/normal.txt"_s, "normal");
        TZipWriter W;
        W.Criar(Caminho(u"a.zip"_s));
        W.AdicionarArquivo(Arquivo, Nome);
        W.AdicionarArquivo(Normal, u"ação.txt"_s);
        W.Fechar();

        const QJsonArray E = InspecaoPython(Caminho(u"a.zip"_s))[u"entradas"_s].toArray();
        QCOMPARE(E.size(), 2);
        // Names are compared in hex because JSON text could not carry the raw bytes unchanged.
        QCOMPARE(E[0][u"bruto"_s].toString(), QString::fromLatin1(QByteArray("Pasta \xC3\xA7\xC3\xA3o/relat\xF3rio \xE7.txt").toHex()));
        QCOMPARE(E[0][u"utf8"_s].toBool(), false);
        // The flag is decided per entry: a plain accented name beside the raw one still gets it.
        QCOMPARE(E[1][u"utf8"_s].toBool(), true);
        QCOMPARE(E[1][u"nome"_s].toString(), u"ação.txt"_s);
        const TResultado T = Rodar(u"unzip"_s, {u"-q"_s, Caminho(u"a.zip"_s), u"-d"_s, Caminho(u"extraido"_s)});
        QVERIFY2(T.Codigo == 0, T.Saida.constData());
        // QFile cannot open a name with kept bytes: go by the bytes.
        const int Fd = ::open((QFile::encodeName(Caminho(u"extraido"_s)) +
                               "/Pasta \xC3\xA7\xC3\xA3o/relat\xF3rio \xE7.txt").constData(), O_RDONLY);
        QVERIFY(Fd >= 0);
        // Zero-filled and larger than the 7 bytes read, so the content is terminated when a
        // QByteArray is made from it.
        char Buf[16] = {};
        QCOMPARE(::read(Fd, Buf, sizeof Buf), ssize_t(7));
        ::close(Fd);
        QCOMPARE(QByteArray(Buf), QByteArray("latin-1"));
        QCOMPARE(Rodar(u"7z"_s, {u"t"_s, Caminho(u"a.zip"_s)}).Codigo, 0);
    }

    void nomeGravavel_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<bool>("gravavel");
        QTest::newRow("texto") << u"Grupo/relatório ção.txt"_s << true;
        QTest::newRow("bytes guardados") << TNomeBruto::DeBytes("Grupo/caf\xE7.txt") << true;
        QTest::newRow("par substituto") << u"Grupo/\U0001F600.txt"_s << true;
        // Half of a surrogate pair has no UTF-8 form, unlike the complete pair in the row above.
        QTest::newRow("substituto solto") << (u"Grupo/a"_s + QChar(0xD800) + u".txt"_s) << false;
        QTest::newRow("vazio") << QString() << false;
        QTest::newRow("só barras") << u"//"_s << false;
        QTest::newRow("nulo") << (u"a"_s + QChar(0) + u"b"_s) << false;
        // ZIP stores the length of a name in 16 bits, at most 65535, so 70000 characters cannot be
        // represented.
        QTest::newRow("longo demais") << QString(70000, u'a') << false;
    }
    void nomeGravavel()
    {
        QFETCH(QString, nome);
        QFETCH(bool, gravavel);
        // The question asked in advance and the behaviour of AdicionarArquivo must agree; the rest
        // of the test adds the same name for real.
        QCOMPARE(TZipWriter::NomeGravavel(nome), gravavel);
        TZipWriter W;
        W.Criar(Caminho(u"a.zip"_s));
        const QString Arquivo = Gravar(u"x.txt"_s, "x");
        if (gravavel)
            W.AdicionarArquivo(Arquivo, nome);
        else
            QVERIFY_THROWS_EXCEPTION(EErroArquivo, W.AdicionarArquivo(Arquivo, nome));
        // After a refused name the archive must still close normally, here with no entries at all.
        W.Fechar();
        QCOMPARE(InspecaoPython(Caminho(u"a.zip"_s))[u"entradas"_s].toArray().size(), gravavel ? 1 : 0);
    }

    // A file that changes size while it is read is stored as read: CRC and
    // sizes match the stored data, and the change is reported.
    void tamanhoMudaDuranteALeitura_data()
    {
        // Each row leaves a file of novoTamanho + acrescimo bytes: "cresce, um bloco" opens at
        // 1000 bytes and is read as 1000 + 500 = 1500. In "inalterado" both sides are 2 MiB, so no
        // change may be reported.
        QTest::addColumn<qint64>("tamanho");
        QTest::addColumn<qint64>("novoTamanho");
        QTest::addColumn<qint64>("acrescimo");
        QTest::newRow("cresce, um bloco") << qint64(1000) << qint64(1000) << qint64(500);
        QTest::newRow("encolhe") << qint64(1000) << qint64(300) << qint64(0);
        QTest::newRow("encolhe a zero") << qint64(5000) << qint64(0) << qint64(0);
        QTest::newRow("cresce além de um bloco") << qint64((1 << 20) + 100) << qint64((1 << 20) + 100)
                                                  << qint64(3 << 20);
        QTest::newRow("encolhe abaixo de um bloco") << qint64(3 << 20) << qint64(4000) << qint64(0);
        QTest::newRow("inalterado") << qint64(2 << 20) << qint64(2 << 20) << qint64(0);
    }
    void tamanhoMudaDuranteALeitura()
    {
        QFETCH(qint64, tamanho);
        QFETCH(qint64, novoTamanho);
        QFETCH(qint64, acrescimo);
        const QString Arquivo = Gravar(u"muda.bin"_s, TextoSemiCompressivel(tamanho, 21));
        TZipWriterQueAltera W;
        W.ArquivoAlterado = Arquivo;
        W.NovoTamanho = novoTamanho;
        W.Acrescimo = TextoSemiCompressivel(acrescimo, 22);
        W.Criar(Caminho(u"a.zip"_s));
        W.AdicionarArquivo(Arquivo, u"muda.bin"_s);
        QCOMPARE(W.AlteradaNaLeitura(), novoTamanho + acrescimo != tamanho);
        // Counts the bytes really read, not the size seen when the file was opened.
        QCOMPARE(W.BytesOriginais(), novoTamanho + acrescimo);
        W.AdicionarArquivo(Gravar(u"depois.txt"_s, "depois"), u"depois.txt"_s);
        // The report concerns the entry added last, so an ordinary file added next has to clear
        // it.
        QVERIFY(!W.AlteradaNaLeitura());
        W.Fechar();

        QFile F(Arquivo);
        QVERIFY(F.open(QIODevice::ReadOnly));
        // Read back from disk after the change, this is the content the archive must hold,
        // whatever the size was at opening.
        const QByteArray Final = F.readAll();
        QCOMPARE(InfoPython(Caminho(u"a.zip"_s), Caminho(u"extraido"_s)).size(), 2);
        ConferirExtraidos(Caminho(u"extraido"_s), {{u"muda.bin"_s, Final}, {u"depois.txt"_s, "depois"}});
        const TResultado T = Rodar(u"unzip"_s, {u"-t"_s, Caminho(u"a.zip"_s)});
        QVERIFY2(T.Codigo == 0, T.Saida.constData());
        TZipVerificador::Verificar(Caminho(u"a.zip"_s));
    }

    // A write that fails (full disk, file size limit) names the system's
    // reason and makes the archive unusable.
    void falhaDeGravacaoDizORazao_data()
    {
        QTest::addColumn<bool>("tmpfs");
        QTest::addColumn<int>("erro");
        QTest::newRow("disco cheio") << true << ENOSPC;
        QTest::newRow("limite de tamanho de arquivo") << false << EFBIG;
    }
    void falhaDeGravacaoDizORazao()
    {
        QFETCH(bool, tmpfs);
        QFETCH(int, erro);
        // Noise, so that 3 MiB stay about 3 MiB after compression and really run into the 1 MiB
        // limits set below.
        const QString Grande = Gravar(u"grande.bin"_s, Aleatorio(3 << 20, 31));
        QString Pasta = Caminho(u"saida"_s);
        QVERIFY(QDir().mkpath(Pasta));
        // Undoes the mount or the limit on every way out, including the early returns hidden in
        // the QVERIFY, QFAIL and QSKIP macros. It is declared before the writer and therefore
        // destroyed after it. Each member stays at its neutral value until the matching step has
        // succeeded.
        struct TRestaurar
        {
            QByteArray Montado;
            bool Limite = false;
            rlimit Antes = {};
            ~TRestaurar()
            {
                if (!Montado.isEmpty())
                    ::umount2(Montado.constData(), MNT_DETACH);
                // The limit is lifted before the signal gets its default action back. In the other
                // order, a write past the limit in between would kill the process.
                if (Limite) {
                    ::setrlimit(RLIMIT_FSIZE, &Antes);
                    std::signal(SIGXFSZ, SIG_DFL);
                }
            }
        } Restaurar;
        TZipWriter W;
        if (tmpfs) {
            if (::mount("tmpfs", QFile::encodeName(Pasta).constData(), "tmpfs", 0, "size=1m") != 0)
                QSKIP("a small tmpfs cannot be mounted here (needs root)");
            Restaurar.Montado = QFile::encodeName(Pasta);
            W.Criar(Pasta + u"/a.zip"_s);
        } else {
            W.Criar(Pasta + u"/a.zip"_s);
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &Restaurar.Antes), 0);
            // By default the system answers a write past the limit with SIGXFSZ, which ends the
            // process. With the signal ignored the write fails with EFBIG instead, the error this
            // row expects.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit Novo = Restaurar.Antes;
            // Only the soft limit is lowered. The hard one stays as it was, so the process can
            // raise the soft limit again without privileges.
            Novo.rlim_cur = 1 << 20;
            Restaurar.Limite = ::setrlimit(RLIMIT_FSIZE, &Novo) == 0;
            QVERIFY(Restaurar.Limite);
        }
        const QStringList Razao = RazoesDoSistema(erro);
        // Closing belongs in the same block because blocks may be written after AdicionarArquivo
        // has returned, so either call may be the one that throws.
        try {
            W.AdicionarArquivo(Grande, u"grande.bin"_s);
            W.Fechar();
            QFAIL("a falha de gravação não foi lançada");
        } catch (const EErroArquivo &E) {
            QVERIFY2(ContemUma(E.Mensagem(), Razao), qPrintable(E.Mensagem()));
        }
        QVERIFY(W.Inutilizado());
        // Closing an unusable archive must fail again, and with the original reason rather than a
        // general message.
        try {
            W.Fechar();
            QFAIL("o arquivo inutilizado foi fechado");
        } catch (const EErroArquivo &E) {
            QVERIFY2(ContemUma(E.Mensagem(), Razao), qPrintable(E.Mensagem()));
        }
    }

    void errosDeUso()
    {
        TZipWriter W;
        // Adding before Criar is refused. The argument still creates x.txt on disk, and the later
        // lines of this test use that file.
        QVERIFY_THROWS_EXCEPTION(EErroArquivo, W.AdicionarArquivo(Gravar(u"x.txt"_s, "x"), u"x.txt"_s));
        try {
            W.Criar(Caminho(u"não/existe/a.zip"_s));
            QFAIL("criou o arquivo numa pasta inexistente");
        } catch (const EErroArquivo &E) {
            QVERIFY2(E.Mensagem().contains(u"a.zip"_s), qPrintable(E.Mensagem()));
        }
        // The same writer is used again, so a failed Criar must leave it ready for another
        // attempt.
        W.Criar(Caminho(u"a.zip"_s));
        QVERIFY_THROWS_EXCEPTION(EErroArquivo, W.AdicionarArquivo(Caminho(u"x.txt"_s), u"/"_s));
        W.AdicionarArquivo(Caminho(u"x.txt"_s), u"x.txt"_s);
        W.Fechar();
        QVERIFY_THROWS_EXCEPTION(EErroArquivo, W.Fechar());
        QCOMPARE(InfoPython(Caminho(u"a.zip"_s)).size(), 1);
    }

    // Abandoning an archive with work still queued must neither hang nor leak.
    void destruirSemFechar()
    {
        const QString Grande = Gravar(u"g.bin"_s, TextoSemiCompressivel(5 << 20, 13));
        {
            // The inner block destroys the writer without Fechar. Two threads and 21 entries of 5
            // MiB make it likely that work is still queued at that point.
            TZipWriter W(2);
            W.Criar(Caminho(u"a.zip"_s));
            W.AdicionarArquivo(Grande, u"g.bin"_s);
            for (int I = 0; I < 20; ++I)
                W.AdicionarArquivo(Grande, u"g%1.bin"_s.arg(I));
        }
        // The unfinished file stays on disk, but the verifier must not take it for an archive.
        QVERIFY(QFileInfo::exists(Caminho(u"a.zip"_s)));
        QVERIFY_THROWS_EXCEPTION(EErroArquivo, TZipVerificador::Verificar(Caminho(u"a.zip"_s)));
    }

    // The verifier passes a sound archive and catches each kind of damage.
    void verificadorDetectaDanos_data()
    {
        QTest::addColumn<TDano>("dano");
        QTest::addColumn<bool>("valido");
        // Overwrites a 16-bit little-endian field at any offset, so it serves both kinds of
        // header: the method is at offset 8 of the local one and at 10 of the central one. The
        // first local header starts at byte 0. A value of 99 becomes the bytes 0x63 and 0x00.
        const auto Local = [](QByteArray &Z, qsizetype ADesloc, quint16 AValor) {
            Z[ADesloc] = char(AValor & 0xFF);
            Z[ADesloc + 1] = char(AValor >> 8);
        };
        const auto Central = [](const QByteArray &Z) { return Z.indexOf(QByteArray("PK\x01\x02", 4)); };
        QTest::newRow("íntegro") << TDano([](QByteArray &) {}) << true;
        QTest::newRow("assinatura local") << TDano([](QByteArray &Z) { Z[0] = 'X'; }) << false;
        // The closing record of an archive without a comment has 22 bytes, so cutting 30 also
        // takes the end of the central directory.
        QTest::newRow("truncado") << TDano([](QByteArray &Z) { Z.chop(30); }) << false;
        QTest::newRow("sem diretório central") << TDano([=](QByteArray &Z) { Z.truncate(Central(Z)); }) << false;
        QTest::newRow("método 99 no local") << TDano([=](QByteArray &Z) { Local(Z, 8, 99); }) << false;
        QTest::newRow("método 99 no central") << TDano([=](QByteArray &Z) { Local(Z, Central(Z) + 10, 99); }) << false;
        QTest::newRow("método 12 no local") << TDano([=](QByteArray &Z) { Local(Z, 8, 12); }) << false;
        QTest::newRow("método 12 no central") << TDano([=](QByteArray &Z) { Local(Z, Central(Z) + 10, 12); }) << false;
        QTest::newRow("não é zip") << TDano([](QByteArray &Z) { Z = QByteArray(4096, 'a'); }) << false;
        QTest::newRow("vazio") << TDano([](QByteArray &Z) { Z.clear(); }) << false;
    }
    void verificadorDetectaDanos()
    {
        QFETCH(TDano, dano);
        QFETCH(bool, valido);
        const QString Zip = Compactar(u"a.zip"_s, {{u"um.txt"_s, TextoSemiCompressivel(3000, 14)},
                                                    {u"dois.txt"_s, TextoSemiCompressivel(2000, 15)}});
        QFile F(Zip);
        QVERIFY(F.open(QIODevice::ReadWrite));
        QByteArray Bytes = F.readAll();
        dano(Bytes);
        QVERIFY(F.resize(0) && F.seek(0) && F.write(Bytes) == Bytes.size());
        F.close();
        // Both checks have to agree here, since these kinds of damage are in the structure, which
        // the full check covers too.
        if (valido) {
            TZipVerificador::Verificar(Zip);
            TZipVerificador::VerificarCompleto(Zip);
        } else {
            QVERIFY_THROWS_EXCEPTION(EErroArquivo, TZipVerificador::Verificar(Zip));
            QVERIFY_THROWS_EXCEPTION(EErroArquivo, TZipVerificador::VerificarCompleto(Zip));
        }
    }

    // Damage inside an entry's data or in what the central directory says of
    // it: the structure check cannot see it, the full one names the entry, and
    // Python's zipfile agrees that the archive is bad.
    void verificacaoCompletaLeOsDados_data()
    {
        QTest::addColumn<TDano>("dano");
        QTest::addColumn<QString>("entrada");
        // One flipped bit in the compressed data leaves headers, offsets and sizes consistent, so
        // only decompressing and comparing the CRC can reveal it.
        QTest::newRow("byte trocado nos dados") << TDano([](QByteArray &Z) {
            const qsizetype Dados = InicioDados(Z, "dois.txt");
            Z[Dados + 3000] = char(Z[Dados + 3000] ^ 0x10);
        }) << u"dois.txt"_s;
        QTest::newRow("CRC do diretório central") << TDano([](QByteArray &Z) {
            // The first central header belongs to um.txt, the first entry added; its CRC field
            // starts at offset 16.
            const qsizetype C = Z.indexOf(QByteArray("PK\x01\x02", 4));
            Z[C + 16] = char(Z[C + 16] ^ 0x01);
        }) << u"um.txt"_s;
        QTest::newRow("tamanho no diretório central") << TDano([](QByteArray &Z) {
            const qsizetype C = Z.indexOf(QByteArray("PK\x01\x02", 4));
            // Searching from C + 4 skips the first signature and lands on the header of dois.txt.
            // Offset 24 holds the original size: 20000 is 0x4E20, and its low byte 0x20 becomes
            // 0x1F, which gives 19999.
            const qsizetype C2 = Z.indexOf(QByteArray("PK\x01\x02", 4), C + 4);
            Z[C2 + 24] = char(Z[C2 + 24] - 1);
        }) << u"dois.txt"_s;
    }
    void verificacaoCompletaLeOsDados()
    {
        QFETCH(TDano, dano);
        QFETCH(QString, entrada);
        const QString Zip = Compactar(u"a.zip"_s, {{u"um.txt"_s, TextoSemiCompressivel(30000, 14)},
                                                    {u"dois.txt"_s, TextoSemiCompressivel(20000, 15)}});
        Danificar(Zip, dano);

        // Must pass without throwing, which proves that the error caught next comes from reading
        // the data and not from the structure.
        TZipVerificador::Verificar(Zip);
        try {
            TZipVerificador::VerificarCompleto(Zip);
            QFAIL("a verificação completa aceitou o arquivo danificado");
        } catch (const EErroArquivo &E) {
            QVERIFY2(E.Mensagem().contains(u'"' + entrada + u'"'), qPrintable(E.Mensagem()));
        }
        const TResultado Python = Rodar(u"/usr/bin/python3"_s, {u"-c"_s, KScriptPython, Zip});
        QVERIFY2(Python.Codigo != 0, Python.Saida.constData());
    }

    // Many small entries and a few of several blocks, read by all threads: the
    // sound archive passes, and a damaged entry is found and named wherever
    // it sits in the reading order (largest first).
    void verificacaoCompletaDeMuitasEntradas()
    {
        QList<QPair<QString, QByteArray>> Arquivos;
        // Numbers are padded to four digits so that no name is part of another, which the search
        // for a name's first occurrence depends on. Sizes run from 800 to 7793 bytes.
        for (int I = 0; I < 1000; ++I)
            Arquivos.append({u"notas/%1.xml"_s.arg(I, 4, 10, QLatin1Char('0')), TextoSemiCompressivel(800 + I * 7, quint32(100 + I))});
        for (int I = 0; I < 3; ++I)
            Arquivos.append({u"banco-%1.fdb"_s.arg(I), TextoSemiCompressivel((3 << 20) + I, quint32(20 + I))});
        const QString Zip = Compactar(u"a.zip"_s, Arquivos);
        TZipVerificador::VerificarCompleto(Zip);

        // Damage in the data, and in the local header, which each reader
        // checks before the entry's data.
        const auto NosDados = [](QByteArray &Z, const QByteArray &ANome) {
            const qsizetype Dados = InicioDados(Z, ANome);
            Z[Dados + 200] = char(Z[Dados + 200] ^ 0x04);
        };
        const auto Local = [](qsizetype ADesloc, char AValor) {
            // The name's first occurrence is in its local header, 30 bytes after the header's
            // start, so ADesloc counts from that start: 0 is the first signature byte and 8 the
            // method.
            return [=](QByteArray &Z, const QByteArray &ANome) { Z[Z.indexOf(ANome) - 30 + ADesloc] = AValor; };
        };
        const std::pair<QString, std::function<void(QByteArray &, const QByteArray &)>> Danos[] = {
            {u"notas/0000.xml"_s, NosDados},
            {u"notas/0999.xml"_s, NosDados},
            {u"banco-1.fdb"_s, NosDados},
            {u"notas/0500.xml"_s, Local(0, 'X')}, // signature
            {u"notas/0250.xml"_s, Local(8, 99)},  // method
        };
        for (const auto &[Entrada, Dano] : Danos) {
            const QString Copia = Caminho(u"danificado.zip"_s);
            // QFile::copy refuses to overwrite, so the copy of the previous round has to go first.
            // Each damage is thus tested alone, on a fresh copy of the sound archive.
            QFile::remove(Copia);
            QVERIFY(QFile::copy(Zip, Copia));
            Danificar(Copia, [&](QByteArray &Z) { Dano(Z, Entrada.toUtf8()); });
            try {
                TZipVerificador::VerificarCompleto(Copia);
                QFAIL(qPrintable(u"a verificação completa aceitou o dano em "_s + Entrada));
            } catch (const EErroArquivo &E) {
                QVERIFY2(E.Mensagem().contains(u'"' + Entrada + u'"'), qPrintable(E.Mensagem()));
            }
        }
    }

    // An archive made by another program, with a stored entry beside a
    // deflated one: both are read back, and damage in the stored data is
    // named like any other.
    void verificacaoCompletaDeOutroPrograma()
    {
        const QString Zip = Caminho(u"outro.zip"_s);
        const TResultado R = Rodar(u"/usr/bin/python3"_s, {u"-c"_s, u"import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    z.writestr('guardado.txt', b'abc;' * 300000, compress_type=zipfile.ZIP_STORED)\n"
            "    z.writestr('comprimido.txt', b'xyz;' * 300000, compress_type=zipfile.ZIP_DEFLATED)\n"_s, Zip});
        QVERIFY2(R.Codigo == 0, R.Saida.constData());
        TZipVerificador::VerificarCompleto(Zip);
        Danificar(Zip, [](QByteArray &Z) {
            const qsizetype Dados = InicioDados(Z, "guardado.txt");
            // A stored entry keeps its bytes as they are, so the offset counts directly into the
            // repeated "abc;". 654321 leaves 1 when divided by 4, so a 'b' becomes 'Q' and the
            // content really changes.
            Z[Dados + 654321] = 'Q';
        });
        try {
            TZipVerificador::VerificarCompleto(Zip);
            QFAIL("a verificação completa aceitou a entrada guardada danificada");
        } catch (const EErroArquivo &E) {
            QVERIFY2(E.Mensagem().contains(u"\"guardado.txt\""_s), qPrintable(E.Mensagem()));
        }
    }

    // Two archives read at once: each gets its own result, and the damage in
    // one does not fail the other.
    void verificacaoDeDoisArquivos()
    {
        const QString Bom = Compactar(u"bom.zip"_s, Conjunto());
        const QString Ruim = Compactar(u"ruim.zip"_s, Conjunto());
        Danificar(Ruim, [](QByteArray &Z) {
            const qsizetype Dados = InicioDados(Z, "banco.fdb");
            Z[Dados + 5000] = char(Z[Dados + 5000] ^ 0x21);
        });
        // Here errors come back as texts instead of an exception, one per path and in the order
        // given; an empty text means the archive passed. The missing file shows that a path that
        // cannot be opened gets its own message and does not stop the others.
        const auto Erros = TZipVerificador::VerificarCompletoVarios({Ruim, Bom, Caminho(u"falta.zip"_s)});
        QCOMPARE(Erros.size(), size_t(3));
        QVERIFY2(Erros[0].contains(u"\"banco.fdb\""_s), qPrintable(Erros[0]));
        QVERIFY2(Erros[1].isEmpty(), qPrintable(Erros[1]));
        QVERIFY(!Erros[2].isEmpty());
    }

    // A stop request never turns into a pass of data that was not read.
    void verificacaoCompletaInterrompida()
    {
        const QString Zip = Compactar(u"a.zip"_s, Conjunto());
        // Raised before the check begins, so the verifier must throw even though the archive is
        // sound. The second call, with a lowered flag, shows that merely passing one changes
        // nothing.
        const std::atomic<bool> Parar{true};
        QVERIFY_THROWS_EXCEPTION(EErroArquivo, TZipVerificador::VerificarCompleto(Zip, &Parar));
        const std::atomic<bool> Seguir{false};
        TZipVerificador::VerificarCompleto(Zip, &Seguir);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it
// supplies the metaobject code for the Q_OBJECT class, which is declared in a .cpp and not in a
// header.
QTEST_GUILESS_MAIN(TstZipWriter)
#include "tst_zipwriter.moc"
