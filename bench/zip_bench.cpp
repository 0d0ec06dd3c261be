// Benchmark driver for the archive writer (not a test; see bench/README.md).
//
//   lumivo_zip_bench <out.zip> <folder-or-file>...   archive with TZipWriter
//   (with LUMIVO_SENHA_ARQUIVO set, every entry is encrypted with AES-256;
//   LUMIVO_NIVEL=1..9 sets the Deflate level, 6 when unset)
//   lumivo_zip_bench --copy <src> <dst>              QFile::copy of one file
//   lumivo_zip_bench --copy-entrega <src> <dst>      the engine's delivery copy (TCopiaArquivo)
//   lumivo_zip_bench --copy-laco <src> <dst>         read/write loop, 4 MiB blocks
//   lumivo_zip_bench --gerar <folder> [MiB-banco]    make the test corpus
//   lumivo_zip_bench --gerar-pequenos <folder> <n>   n small XML files, and the same bytes in n/1000 files
//   lumivo_zip_bench --verificar <zip>...            full verification (TZipVerificador)
//   lumivo_zip_bench --compactar-verificar <out.zip> <folder-or-file>...   both in one process, as a run does
//   lumivo_zip_bench --niveis <out.zip> <file>...    the files archived at each Deflate level 1..6
#include "engine/arquivos/CopiaArquivo.h"
#include "engine/arquivos/ListagemArquivos.h"
#include "engine/zip/ZipVerificador.h"
#include "engine/zip/ZipWriter.h"
#include "util/ErroLumivo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// Messages go to stderr, so stdout carries nothing but the table that Niveis prints and can be
// redirected alone. The temporary from toUtf8 lives until the end of the full expression, which
// keeps the constData pointer valid during fputs.
void Escrever(const QString &ATexto)
{
    std::fputs(ATexto.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

// Archives every origin into AZip and reports the totals. Returns 0 when every file went in and 2
// when some were skipped; an error that ends the whole archive leaves as an exception, which main
// turns into 1.
int Compactar(const QString &AZip, const QStringList &AOrigens)
{
    QElapsedTimer Relogio;
    Relogio.start();
    TZipWriter W;
    // Encrypted (AES-256) with the password in LUMIVO_SENHA_ARQUIVO, when set.
    if (qEnvironmentVariableIsSet("LUMIVO_SENHA_ARQUIVO"))
        W.DefinirSenha(qEnvironmentVariable("LUMIVO_SENHA_ARQUIVO"));
    // Password and level are both settled before Criar and before the first entry, so one setting
    // covers the whole archive.
    if (qEnvironmentVariableIsSet("LUMIVO_NIVEL"))
        W.DefinirNivel(qEnvironmentVariableIntValue("LUMIVO_NIVEL"));
    W.Criar(AZip);
    int Falhas = 0;
    for (const QString &Origem : AOrigens) {
        const QFileInfo Info(Origem);
        QStringList Arquivos;
        QString Base;
        if (Info.isDir()) {
            Arquivos = TListagemArquivos::Listar(Origem, u"*.*"_s, true);
            // For a folder the base is its parent, so the folder's own name stays in the entries:
            // with origin /dados/NFE the base is /dados and a file becomes NFE/x.xml. A single
            // file is based on its own folder and gets a bare name.
            Base = Info.absoluteDir().absolutePath();
        } else {
            Arquivos = {Info.absoluteFilePath()};
            Base = Info.absolutePath();
        }
        const QDir Raiz(Base);
        for (const QString &Arquivo : std::as_const(Arquivos)) {
            // One file that can't be added is counted and reported, and the loop goes on to the
            // next. When the writer says it is Inutilizado the error is rethrown instead, since
            // later entries and Fechar would be working on a spoiled archive.
            try {
                W.AdicionarArquivo(Arquivo, Raiz.relativeFilePath(Arquivo));
            } catch (const EErroArquivo &E) {
                if (W.Inutilizado())
                    throw;
                ++Falhas;
                Escrever(E.Mensagem());
            }
        }
    }
    W.Fechar();
    Escrever(u"%1 entradas, %2 bytes originais, %3 falhas, %4 ms"_s.arg(W.QtdEntradas())
                 .arg(W.BytesOriginais())
                 .arg(Falhas)
                 .arg(Relogio.elapsed()));
    return Falhas == 0 ? 0 : 2;
}

// CPU seconds of the whole process (every thread) so far.
double SegundosCpu()
{
    rusage U{};
    // User and system time are added together, each given as whole seconds plus microseconds: 2 s
    // and 500000 us count as 2.5. Callers subtract two readings, so what the process spent earlier
    // drops out.
    getrusage(RUSAGE_SELF, &U);
    return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

// Checks all the archives in one call and returns 0 or 2, like Compactar. The CPU figure can
// exceed the wall time when the work is spread over several threads.
int Verificar(const QStringList &AZips)
{
    QElapsedTimer Relogio;
    Relogio.start();
    const double Cpu = SegundosCpu();
    const std::vector<QString> Erros = TZipVerificador::VerificarCompletoVarios(AZips);
    int Falhas = 0;
    // An empty text means that archive passed; any other text is its error message and counts as
    // one failure.
    for (const QString &Erro : Erros)
        if (!Erro.isEmpty()) {
            ++Falhas;
            Escrever(Erro);
        }
    Escrever(u"verificação: %1 ms, %2 s de CPU, %3 falha(s)"_s.arg(Relogio.elapsed()).arg(SegundosCpu() - Cpu, 0, 'f', 2).arg(Falhas));
    return Falhas == 0 ? 0 : 2;
}

// The same files at each level: CPU seconds, wall time and size.
int Niveis(const QString &AZip, const QStringList &AArquivos)
{
    std::printf("nivel\tcpu_s\tparede_ms\tbytes\n");
    for (int Nivel = 1; Nivel <= 6; ++Nivel) {
        QElapsedTimer Relogio;
        Relogio.start();
        const double Cpu = SegundosCpu();
        {
            // The writer lives in its own block so that it is closed and destroyed before the row
            // is printed. The times then include finishing the archive, and the size is read from
            // the complete file.
            TZipWriter W;
            W.DefinirNivel(Nivel);
            W.Criar(AZip);
            // Entries are named by file name alone, without folders, so the files given should
            // have distinct names.
            for (const QString &Arquivo : AArquivos)
                W.AdicionarArquivo(Arquivo, QFileInfo(Arquivo).fileName());
            W.Fechar();
        }
        std::printf("%d\t%.2f\t%lld\t%lld\n", Nivel, SegundosCpu() - Cpu, Relogio.elapsed(), QFileInfo(AZip).size());
        // Flushed after each row so that progress shows even when stdout is a pipe or a file,
        // where it would otherwise sit in the buffer until the end.
        std::fflush(stdout);
    }
    return 0;
}

int Copiar(const QString &AOrigem, const QString &ADestino)
{
    // QFile::copy refuses to overwrite, so a destination left by an earlier run has to go first.
    // The result is ignored because having nothing to remove is the normal case.
    QFile::remove(ADestino);
    if (!QFile::copy(AOrigem, ADestino)) {
        Escrever(u"Falha ao copiar \"%1\" para \"%2\""_s.arg(AOrigem, ADestino));
        return 1;
    }
    return 0;
}

int CopiarEmLaco(const QString &AOrigem, const QString &ADestino)
{
    QFile Origem(AOrigem), Destino(ADestino);
    // The source is opened first: if that fails, the || stops there and an existing destination is
    // not truncated. Unbuffered keeps QFile's own buffer out of the measurement.
    if (!Origem.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
        || !Destino.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        Escrever(u"Falha ao abrir \"%1\" ou \"%2\""_s.arg(AOrigem, ADestino));
        return 1;
    }
    // 4 << 20 is 4,194,304 bytes. The block is left uninitialized because only the Lido bytes just
    // read are ever written.
    QByteArray Bloco(4 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 Lido = Origem.read(Bloco.data(), Bloco.size());
        // A negative count is a read error, and a short write counts as a failure too. Zero skips
        // the write and ends the loop below: a 10 MiB file typically takes reads of 4, 4 and 2
        // MiB, then one of 0.
        if (Lido < 0 || (Lido > 0 && Destino.write(Bloco.constData(), Lido) != Lido)) {
            Escrever(u"Falha ao copiar \"%1\" para \"%2\""_s.arg(AOrigem, ADestino));
            return 1;
        }
        if (Lido == 0)
            return 0;
    }
}

// Corpus shaped like our users' folders: fiscal XML documents by month, some
// PDFs and one large database file.
class TGerador
{
public:
    // The seed is fixed, so the same calls in the same order produce the same corpus and runs can
    // be compared. Adding, removing or reordering a draw from G changes all the data generated
    // after it.
    explicit TGerador(const QString &APasta)
        : FPasta(APasta), G(20240101)
    {
        // One issuer certificate shared by every document, as in real ones.
        FCertificado = Base64(1800);
    }

    void Tudo(qint64 AMiBBanco)
    {
        // The remainder by 12 spreads the 3000 documents evenly, 250 in each month folder: I = 0
        // goes to 2024-01, 13 to 2024-02.
        for (int I = 0; I < 3000; ++I)
            Gravar(u"NFE/2024-%1/%2-nfe.xml"_s.arg(I % 12 + 1, 2, 10, QChar(u'0')).arg(Chave(I)), Xml(I));
        for (int I = 0; I < 40; ++I)
            Gravar(u"PDF/DANFE-%1.pdf"_s.arg(I, 4, 10, QChar(u'0')), Pdf());
        // The shift turns MiB into bytes: 300 becomes 314,572,800.
        Banco(u"DADOS/EMPRESA.FDB"_s, AMiBBanco << 20);
    }

    // AQtd small fiscal-like files (about 1 to 4 KB) in folders of 1000 under
    // muitos/, and the same bytes joined 1000 by 1000 under poucos/.
    void Pequenos(int AQtd)
    {
        QByteArray Junto;
        for (int I = 0; I < AQtd; ++I) {
            // The local variable hides the method of the same name, hence this->. The cut keeps
            // 1000 to 3999 bytes, which is less than a full document, so the result is text of the
            // right kind but not well-formed XML.
            QByteArray Xml = this->Xml(I);
            Xml.truncate(1000 + int(G.bounded(3000)));
            Gravar(u"muitos/D%1/%2.xml"_s.arg(I / 1000, 4, 10, QChar(u'0')).arg(I, 7, 10, QChar(u'0')), Xml);
            Junto += Xml;
            // Writes the joined file after each full thousand and once more for the remainder.
            // With 2500 files, P0000 and P0001 hold 1000 each and P0002 holds the last 500.
            if (I % 1000 == 999 || I == AQtd - 1) {
                Gravar(u"poucos/P%1.xml"_s.arg(I / 1000, 4, 10, QChar(u'0')), Junto);
                Junto.clear();
            }
        }
    }

private:
    QString FPasta;
    QRandomGenerator G;
    QByteArray FCertificado;

    static constexpr const char *Nomes[] = {"COMERCIO DE ALIMENTOS", "DISTRIBUIDORA", "MATERIAIS DE CONSTRUCAO",
                                            "AUTO PECAS", "FARMACIA", "SUPERMERCADO", "PAPELARIA", "INDUSTRIA",
                                            "TRANSPORTES", "SERVICOS"};
    static constexpr const char *Cidades[] = {"SAO PAULO", "CAMPINAS", "CURITIBA", "BELO HORIZONTE",
                                              "PORTO ALEGRE", "GOIANIA", "RECIFE", "SALVADOR"};
    static constexpr const char *Produtos[] = {"ARROZ TIPO 1 5KG", "FEIJAO CARIOCA 1KG", "OLEO DE SOJA 900ML",
                                               "CIMENTO CP II 50KG", "PARAFUSO SEXTAVADO 10MM", "FILTRO DE OLEO",
                                               "PASTILHA DE FREIO", "CADERNO 96 FOLHAS", "CANETA ESFEROGRAFICA AZUL",
                                               "DIPIRONA 500MG 10 COMP", "DETERGENTE NEUTRO 500ML", "CAFE TORRADO 500G"};

    QByteArray Digitos(int N)
    {
        QByteArray S(N, '0');
        for (int I = 0; I < N; ++I)
            S[I] = char('0' + G.bounded(10));
        return S;
    }
    // N is the length of the resulting text, not of the raw data: 1800 takes 1350 random bytes.
    // This is exact when N is a multiple of 4, as in the calls here.
    QByteArray Base64(int N)
    {
        QByteArray S(N * 3 / 4, Qt::Uninitialized);
        for (char &C : S)
            C = char(G.bounded(256));
        return S.toBase64();
    }
    // AMax is exclusive and two random decimals follow, so Valor(100) runs from 0.00 to 99.99.
    QByteArray Valor(int AMax) { return QByteArray::number(G.bounded(AMax)) + '.' + Digitos(2); }
    // The array size is deduced from the argument, so a list can grow without a count to update.
    template <size_t N> const char *Um(const char *const (&ALista)[N]) { return ALista[G.bounded(int(N))]; }
    QString Chave(int I) { return u"3524%1%2"_s.arg(I, 8, 10, QChar(u'0')).arg(QString::fromLatin1(Digitos(32))); }

    // Creates missing folders on the way. A failed open or short write ends the process through
    // qFatal, so an incomplete corpus doesn't pass for a finished one.
    void Gravar(const QString &ANome, const QByteArray &ADados)
    {
        const QString C = FPasta + u'/' + ANome;
        QDir().mkpath(QFileInfo(C).absolutePath());
        QFile F(C);
        if (!F.open(QIODevice::WriteOnly) || F.write(ADados) != ADados.size())
            qFatal("falha ao gravar o corpus");
    }

    QByteArray Xml(int ANumero)
    {
        QByteArray X;
        X += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
             "versao=\"4.00\"><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe";
        X += Digitos(44) + "\" versao=\"4.00\"><ide><cUF>35</cUF><cNF>" + Digitos(8)
             + "</cNF><natOp>VENDA DE MERCADORIA</natOp><mod>55</mod><serie>1</serie><nNF>"
             + QByteArray::number(ANumero + 1) + "</nNF><dhEmi>2024-" + QByteArray::number(ANumero % 12 + 1)
             + "-15T10:" + Digitos(2) + ":00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</cMunFG>"
               "<tpImp>1</tpImp><tpEmis>1</tpEmis><cDV>" + Digitos(1) + "</cDV><tpAmb>1</tpAmb></ide>";
        // The first letter of the role picks the address tag: "emit" gives enderEmit and "dest"
        // gives enderDest.
        for (const char *Papel : {"emit", "dest"}) {
            X += QByteArray("<") + Papel + "><CNPJ>" + Digitos(14) + "</CNPJ><xNome>" + Um(Nomes) + " "
                 + Digitos(3) + " LTDA</xNome><ender" + (Papel[0] == 'e' ? "Emit" : "Dest") + "><xLgr>RUA "
                 + Digitos(2) + " DE " + Um(Cidades) + "</xLgr><nro>" + Digitos(3) + "</nro><xBairro>CENTRO</xBairro>"
                 + "<xMun>" + Um(Cidades) + "</xMun><UF>SP</UF><CEP>" + Digitos(8) + "</CEP></ender"
                 + (Papel[0] == 'e' ? "Emit" : "Dest") + "><IE>" + Digitos(12) + "</IE></" + Papel + ">";
        }
        // From 2 to 37 items, which is what makes document sizes vary. Amounts are drawn
        // independently, so items and totals don't add up; only the shape of the text matters
        // here.
        const int Itens = 2 + G.bounded(36);
        for (int I = 1; I <= Itens; ++I) {
            X += "<det nItem=\"" + QByteArray::number(I) + "\"><prod><cProd>" + Digitos(6) + "</cProd><cEAN>"
                 + Digitos(13) + "</cEAN><xProd>" + Um(Produtos) + "</xProd><NCM>" + Digitos(8)
                 + "</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>" + Valor(100) + "00</qCom><vUnCom>" + Valor(500)
                 + "</vUnCom><vProd>" + Valor(5000) + "</vProd><cEANTrib>" + Digitos(13)
                 + "</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>" + Valor(500)
                 + "</vUnTrib><indTot>1</indTot></prod><imposto><vTotTrib>" + Valor(200)
                 + "</vTotTrib><ICMS><ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>" + Valor(5000)
                 + "</vBC><pICMS>18.00</pICMS><vICMS>" + Valor(900)
                 + "</vICMS></ICMS00></ICMS><PIS><PISAliq><CST>01</CST><vBC>" + Valor(5000)
                 + "</vBC><pPIS>1.65</pPIS><vPIS>" + Valor(90) + "</vPIS></PISAliq></PIS><COFINS><COFINSAliq>"
                 + "<CST>01</CST><vBC>" + Valor(5000) + "</vBC><pCOFINS>7.60</pCOFINS><vCOFINS>" + Valor(400)
                 + "</vCOFINS></COFINSAliq></COFINS></imposto></det>";
        }
        X += "<total><ICMSTot><vBC>" + Valor(90000) + "</vBC><vICMS>" + Valor(9000) + "</vICMS><vProd>" + Valor(90000)
             + "</vProd><vNF>" + Valor(90000) + "</vNF></ICMSTot></total><transp><modFrete>0</modFrete></transp>"
             + "<infAdic><infCpl>DOCUMENTO EMITIDO POR ME OU EPP OPTANTE PELO SIMPLES NACIONAL</infCpl></infAdic>"
             + "</infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><DigestValue>"
             + Base64(20) + "</DigestValue></SignedInfo><SignatureValue>" + Base64(256)
             + "</SignatureValue><KeyInfo><X509Data><X509Certificate>" + FCertificado
             + "</X509Certificate></X509Data></KeyInfo></Signature></NFe><protNFe versao=\"4.00\"><infProt>"
             + "<nProt>" + Digitos(15) + "</nProt><digVal>" + Base64(20) + "</digVal><cStat>100</cStat>"
             + "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>";
        return X;
    }

    QByteArray Pdf()
    {
        QByteArray P = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
        for (int I = 0; I < 30; ++I)
            P += "BT /F1 10 Tf 40 " + QByteArray::number(800 - I * 20) + " Td (" + Um(Produtos) + " "
                 + Valor(1000) + ") Tj ET\n";
        // Between 150 and 599 KiB of random bytes, which Deflate can hardly shrink, standing in
        // for an image that is already compressed.
        const int Imagem = (150 + G.bounded(450)) * 1024;
        P += "3 0 obj << /Filter /DCTDecode /Length " + QByteArray::number(Imagem) + " >> stream\n";
        QByteArray Bytes(Imagem, Qt::Uninitialized);
        for (char &C : Bytes)
            C = char(G.bounded(256));
        P += Bytes + "\nendstream endobj\n%%EOF\n";
        return P;
    }

    // Fixed 256-byte records with random fields and zero padding, in 4 KiB pages.
    void Banco(const QString &ANome, qint64 ATamanho)
    {
        const QString C = FPasta + u'/' + ANome;
        QDir().mkpath(QFileInfo(C).absolutePath());
        QFile F(C);
        if (!F.open(QIODevice::WriteOnly))
            qFatal("falha ao gravar o corpus");
        QByteArray Pagina;
        qint64 Feito = 0;
        qint64 Id = 1;
        // Writes whole pages, so a size that isn't a multiple of 4096 is rounded up and zero gives
        // an empty file. 300 MiB is 76,800 pages, or 1,152,000 records, with Id running on from
        // page to page.
        while (Feito < ATamanho) {
            // Sets the size and also clears the previous page, whose longer records would
            // otherwise show through behind shorter ones.
            Pagina.fill('\0', 4096);
            for (int R = 0; R < 15; ++R) {
                QByteArray Reg = QByteArray::number(Id++) + '|' + Um(Nomes) + ' ' + Digitos(4) + '|' + Um(Cidades)
                                 + '|' + Digitos(14) + "|2024-" + Digitos(2) + '-' + Digitos(2) + '|' + Valor(100000)
                                 + '|' + Um(Produtos) + '|' + (G.bounded(4) == 0 ? "CANCELADO" : "ATIVO");
                // Replaces as many bytes as it inserts, so the page stays at 4096. Records start
                // 270 bytes apart after 16 zero bytes, the first at 16 and the last at 3796; a
                // longer record must still fit in that spacing.
                Pagina.replace(16 + R * 270, Reg.size(), Reg);
            }
            if (F.write(Pagina) != Pagina.size())
                qFatal("falha ao gravar o corpus");
            Feito += Pagina.size();
        }
    }
};

} // namespace

// Each mode checks its argument count along with its name, so a wrong count falls through to the
// usage text. Exit code 1 means an error or wrong usage; 2 means the work finished with some
// failures.
int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const QStringList Args = App.arguments().mid(1);
    try {
        if (Args.size() == 3 && Args[0] == u"--copy"_s)
            return Copiar(Args[1], Args[2]);
        if (Args.size() == 3 && Args[0] == u"--copy-entrega"_s)
            return TCopiaArquivo::Copiar(Args[1], Args[2]) ? 0 : 1;
        if (Args.size() == 3 && Args[0] == u"--copy-laco"_s)
            return CopiarEmLaco(Args[1], Args[2]);
        if (Args.size() >= 2 && Args[0] == u"--gerar"_s) {
            TGerador(Args[1]).Tudo(Args.size() > 2 ? Args[2].toLongLong() : 300);
            return 0;
        }
        if (Args.size() == 3 && Args[0] == u"--gerar-pequenos"_s) {
            TGerador(Args[1]).Pequenos(Args[2].toInt());
            return 0;
        }
        if (Args.size() >= 3 && Args[0] == u"--compactar-verificar"_s) {
            // Verification runs only after a clean archiving: if even one file was skipped, the 2
            // from Compactar is returned at once.
            const int R = Compactar(Args[1], Args.mid(2));
            return R != 0 ? R : Verificar({Args[1]});
        }
        if (Args.size() >= 2 && Args[0] == u"--verificar"_s)
            return Verificar(Args.mid(1));
        if (Args.size() >= 3 && Args[0] == u"--niveis"_s)
            return Niveis(Args[1], Args.mid(2));
        // Anything starting with -- is refused here, so a mistyped option ends in the usage text
        // instead of creating an archive with that name.
        if (Args.size() >= 2 && !Args[0].startsWith(u"--"_s))
            return Compactar(Args[0], Args.mid(1));
    } catch (const EErroLumivo &E) {
        Escrever(E.Mensagem());
        return 1;
    }
    Escrever(u"uso: lumivo_zip_bench <saida.zip> <pasta-ou-arquivo>...\n"
             u"     lumivo_zip_bench --copy <origem> <destino>\n"
             u"     lumivo_zip_bench --copy-laco <origem> <destino>\n"
             u"     lumivo_zip_bench --gerar <pasta> [MiB do banco]\n"
             u"     lumivo_zip_bench --gerar-pequenos <pasta> <quantidade>\n"
             u"     lumivo_zip_bench --verificar <zip>...\n"
             u"     lumivo_zip_bench --compactar-verificar <saida.zip> <pasta-ou-arquivo>...\n"
             u"     lumivo_zip_bench --niveis <saida.zip> <arquivo>..."_s);
    return 1;
}
