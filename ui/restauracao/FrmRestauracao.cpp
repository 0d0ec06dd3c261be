/*
 * Lets the user pick a backup archive, tick what to bring back from it and restore those files or
 * a whole database. The archive list feeds the content tree, the ticks in the tree become the
 * selection handed to the restore engine, and the result comes back as a message followed by the
 * Concluido signal. Cloud listing, archive checks and restores run on worker threads, which touch
 * the widgets solely through calls posted to the main thread. FArquivos, the visible rows and
 * FZipCarregado are shared by these steps, and FOcupado keeps a second restore from starting while
 * one is running.
 */
#include "ui/restauracao/FrmRestauracao.h"

#include "engine/restauracao/RestauracaoBanco.h"
#include "engine/zip/ZipVerificador.h"
#include "store/DmBackup.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "ui/comum/Visual.h"
#include "ui/restauracao/SenhaArquivo.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"
#include "util/Relogio.h"
#include "util/Trabalhadores.h"

#include <QCloseEvent>
#include <cstdio>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Item data role holding the full entry name inside the archive, since the visible text is just
// the last part of the path. Folder items store it with a trailing slash.
constexpr int KPapelEntrada = Qt::UserRole + 1;

// Sends a call from a worker to the window on the main thread; dropped when
// the window is gone by then. The call goes through the application object,
// which outlives every window.
class TPonte
{
public:
    // Must be built on the main thread while the window lives. Workers then carry a copy of the
    // bridge and need not ask whether the window is still there.
    explicit TPonte(QWidget *AJanela) : FJanela(AJanela) {}

    template <typename F>
    void Postar(F AFuncao) const
    {
        // The pointer is copied into the posted call, so the call does not depend on this bridge
        // still existing when it runs. The test for null happens inside the call, on the main
        // thread where the window is destroyed, so the window cannot vanish between the test and
        // the use.
        QPointer<QWidget> Janela = FJanela;
        NaThreadDe(QCoreApplication::instance(), [Janela, AFuncao]() mutable {
            if (Janela)
                AFuncao();
        });
    }

private:
    QPointer<QWidget> FJanela;
};

// Called from the main thread and from workers, and also handed to the restore engines as their
// log callback. Without a DmBackup nothing is recorded.
void RegistrarNoLog(const QString &ANivel, const QString &AMensagem, const QString &ADetalhe)
{
    // A failed log write goes to stderr and stops here. Were it to escape, it would replace the
    // outcome of the restore or check that was being logged.
    try {
        if (DmBackup)
            DmBackup->GravarLog(ANivel, u"RESTAURACAO"_s, AMensagem, ADetalhe, 0);
    } catch (const std::exception &E) {
        std::fprintf(stderr, "Falha ao gravar log de restauração: %s\n", E.what());
    }
}

} // namespace

// The cancel flag is held by a shared pointer because a running job keeps its own reference and
// may still read the flag after the window has let go of it.
TFrmRestauracao::TFrmRestauracao(QWidget *AParent)
    : QWidget(AParent), FCancelar(std::make_shared<std::atomic<bool>>(false)),
      FTrabalhadores(std::make_unique<TTrabalhadores>(u"restauração"_s))
{
    setObjectName(u"FrmRestauracao"_s);
    setWindowTitle(u"Lumivo Backup — Restaurar"_s);
    TEstilo::AplicarFonte(this);
    MontarTela();
    resize(920, 680);
    TVisual::CentrarNaTela(this);
}

TFrmRestauracao::~TFrmRestauracao()
{
    // A restore still running stops at its next block; a database restore
    // is given its time by gbak's own limit and reports to nobody.
    FCancelar->store(true);
    // The wait comes after the flag is raised, otherwise a file restore would have no reason to
    // end early. Results posted from now on are dropped by TPonte once the window is destroyed.
    FTrabalhadores->Aguardar(10000);
}

QString TFrmRestauracao::PastaPadrao()
{
    // Qt returns an empty string when it cannot determine the documents folder, and the home
    // folder then takes its place. The name goes down to the minute and puts a hyphen between hour
    // and minute, because Windows does not accept a colon in file names. Nothing is created on
    // disk here.
    QString Documentos = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (Documentos.isEmpty())
        Documentos = QDir::homePath();
    return QDir(Documentos).filePath(u"Restauração "_s + TRelogio::Agora().toString(u"yyyy-MM-dd HH-mm"_s));
}

// Builds the widgets first and connects the signals last, so filling the controls does not run any
// handler. Widgets made without a parent are adopted by the window or group box when their layout
// is attached, which also settles who deletes them.
void TFrmRestauracao::MontarTela()
{
    setStyleSheet(u"TFrmRestauracao{background:%1;} QLabel{color:%2;} QGroupBox::title{color:%3;}"_s.arg(
        TEstilo::Hex(TEstilo::Fundo), TEstilo::Hex(TEstilo::TextoEscuro), TEstilo::Hex(TEstilo::VerdePagina)));
    auto *Principal = new QVBoxLayout(this);
    Principal->setContentsMargins(16, 16, 16, 16);

    auto *Titulo = new QLabel(u"Restaurar backup"_s);
    Titulo->setFont(TEstilo::Fonte(14, true));
    Principal->addWidget(Titulo);

    auto *CaixaArquivos = new QGroupBox(u"ARQUIVOS DE BACKUP"_s);
    auto *LayArquivos = new QVBoxLayout(CaixaArquivos);
    // Row number and index in FArquivos are the same thing throughout this class. Turning on
    // sorting in the table would break that link and make the handlers pick the wrong archive.
    FLista = new QTableWidget(0, 4);
    FLista->setHorizontalHeaderLabels({u"Origem"_s, u"Data"_s, u"Tamanho"_s, u"Verificado"_s});
    FLista->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    FLista->verticalHeader()->hide();
    FLista->setSelectionBehavior(QAbstractItemView::SelectRows);
    FLista->setSelectionMode(QAbstractItemView::SingleSelection);
    FLista->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FLista->setAlternatingRowColors(true);
    LayArquivos->addWidget(FLista);
    auto *LinhaArquivos = new QHBoxLayout;
    FBtnOutro = TVisual::BotaoSecundario(u"Outro arquivo..."_s, nullptr);
    LinhaArquivos->addWidget(FBtnOutro);
    LinhaArquivos->addStretch();
    LayArquivos->addLayout(LinhaArquivos);
    Principal->addWidget(CaixaArquivos, 2);

    auto *CaixaConteudo = new QGroupBox(u"CONTEÚDO"_s);
    auto *LayConteudo = new QVBoxLayout(CaixaConteudo);
    FFiltro = new QLineEdit;
    FFiltro->setPlaceholderText(u"Filtrar por nome..."_s);
    LayConteudo->addWidget(FFiltro);
    FArvore = new QTreeWidget;
    FArvore->setHeaderLabels({u"Nome"_s, u"Tamanho"_s, u"Data"_s});
    FArvore->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    LayConteudo->addWidget(FArvore);
    Principal->addWidget(CaixaConteudo, 3);

    auto *LinhaDestino = new QHBoxLayout;
    LinhaDestino->addWidget(new QLabel(u"Restaurar em:"_s));
    FDestino = new QLineEdit(PastaPadrao());
    LinhaDestino->addWidget(FDestino, 1);
    FBtnProcurar = TVisual::BotaoSecundario(u"Procurar..."_s, nullptr);
    LinhaDestino->addWidget(FBtnProcurar);
    Principal->addLayout(LinhaDestino);

    auto *LinhaConflito = new QHBoxLayout;
    LinhaConflito->addWidget(new QLabel(u"Se o arquivo já existir:"_s));
    FConflito = new QComboBox;
    // Each item carries its enum value as data, and RestaurarArquivos reads that value instead of
    // the position, so items can be reordered or reworded freely. The first item is the default
    // choice and keeps both files.
    FConflito->addItem(u"Manter os dois (\"nome (restaurado)\")"_s, int(TConflitoRestauracao::ManterAmbos));
    FConflito->addItem(u"Substituir"_s, int(TConflitoRestauracao::Substituir));
    FConflito->addItem(u"Ignorar"_s, int(TConflitoRestauracao::Ignorar));
    LinhaConflito->addWidget(FConflito);
    LinhaConflito->addStretch();
    Principal->addLayout(LinhaConflito);

    FBarra = new QProgressBar;
    // The bar counts in thousandths, matching the arithmetic in AoProgresso. RestaurarBanco
    // changes the range for a while and must put this one back.
    FBarra->setRange(0, 1000);
    FBarra->setTextVisible(false);
    FBarra->hide();
    FAtual = new QLabel;
    FAtual->setStyleSheet(u"color:%1;"_s.arg(TEstilo::Hex(TEstilo::TextoSecundario)));
    Principal->addWidget(FBarra);
    Principal->addWidget(FAtual);

    FResultadoBanco = new QLabel;
    FResultadoBanco->setWordWrap(true);
    Principal->addWidget(FResultadoBanco);

    auto *Rodape = new QHBoxLayout;
    FBtnBanco = TVisual::BotaoSecundario(u"Restaurar banco de dados..."_s, nullptr);
    Rodape->addWidget(FBtnBanco);
    Rodape->addStretch();
    FBtnCancelar = TVisual::BotaoSecundario(u"Cancelar"_s, nullptr);
    // Enabled by DefinirOcupado while a file restore is running, and off the rest of the time.
    FBtnCancelar->setEnabled(false);
    Rodape->addWidget(FBtnCancelar);
    // Closing only hides the window: a restore in progress goes on.
    FBtnFechar = TVisual::BotaoSecundario(u"Fechar"_s, nullptr);
    FBtnFechar->setObjectName(u"btnFechar"_s);
    Rodape->addWidget(FBtnFechar);
    FBtnRestaurar = TVisual::BotaoPrimario(u"Restaurar arquivos"_s, nullptr);
    Rodape->addWidget(FBtnRestaurar);
    Principal->addLayout(Rodape);

    connect(FLista, &QTableWidget::itemSelectionChanged, this, &TFrmRestauracao::AoSelecionarArquivo);
    connect(FFiltro, &QLineEdit::textChanged, this, &TFrmRestauracao::FiltrarArvore);
    // Leaf items need no work here. A partly ticked state is the result of its children differing,
    // so pushing it down would overwrite the user's individual choices.
    connect(FArvore, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *AItem, int AColuna) {
        // Ticking a folder ticks what is below it.
        if (AColuna != 0 || AItem->childCount() == 0 || AItem->checkState(0) == Qt::PartiallyChecked)
            return;
        // Without the blocker each setCheckState below would emit itemChanged again and re-enter
        // this handler for every subfolder.
        const QSignalBlocker B(FArvore);
        std::function<void(QTreeWidgetItem *)> Marcar = [&](QTreeWidgetItem *I) {
            for (int K = 0; K < I->childCount(); ++K) {
                I->child(K)->setCheckState(0, AItem->checkState(0));
                Marcar(I->child(K));
            }
        };
        Marcar(AItem);
    });
    connect(FBtnOutro, &QPushButton::clicked, this, [this] {
        const QString Arquivo = TDialogos::AbrirArquivo(this, u"Abrir arquivo de backup"_s, QDir::homePath(),
                                                        u"Arquivos ZIP|*.zip|Todos|*"_s);
        if (!Arquivo.isEmpty())
            SelecionarArquivo(Arquivo);
    });
    connect(FBtnProcurar, &QPushButton::clicked, this, [this] {
        const QString Pasta = TDialogos::EscolherPasta(this, u"Pasta de destino"_s, FDestino->text());
        if (!Pasta.isEmpty())
            FDestino->setText(Pasta);
    });
    connect(FBtnRestaurar, &QPushButton::clicked, this, &TFrmRestauracao::RestaurarArquivos);
    connect(FBtnBanco, &QPushButton::clicked, this, &TFrmRestauracao::RestaurarBanco);
    connect(FBtnCancelar, &QPushButton::clicked, this, &TFrmRestauracao::Cancelar);
    connect(FBtnFechar, &QPushButton::clicked, this, &QWidget::close);
}

// Local destinations are searched at once and shown by the last line, while remote ones are added
// when their worker reports. If the settings cannot be read or the search fails, the user gets a
// message and the table is still rebuilt from whatever was found.
void TFrmRestauracao::Atualizar()
{
    FArquivos.clear();
    try {
        if (DmBackup) {
            const TConfiguracao Config = DmBackup->LerConfiguracaoGeral();
            FArquivos = TLocalizadorBackups::ProcurarEmDestinos(Config);
            // Destinations reached by a program (the cloud) are listed on a
            // worker: rclone may take a while.
            if (TLocalizadorBackups::TemRemotos(Config)) {
                TPonte Ponte(this);
                // The settings are captured by value, so the worker reads its own copy. Exceptions
                // are turned into text on the worker and judged on the main thread.
                FTrabalhadores->Iniciar([this, Ponte, Config] {
                    QList<TArquivoBackup> Slots;
                    QString Erro;
                    try {
                        Slots = TLocalizadorBackups::ProcurarRemotos(Config);
                    } catch (const std::exception &E) {
                        Erro = MensagemDaExcecao(E);
                    }
                    // FArquivos is changed only inside this posted call, because the main thread
                    // reads it without a lock. A cloud failure goes to the log without a dialog,
                    // and the local backups stay listed.
                    Ponte.Postar([this, Slots, Erro] {
                        if (!Erro.isEmpty()) {
                            RegistrarNoLog(u"AVISO"_s, u"Não foi possível listar os backups da nuvem."_s, Erro);
                            return;
                        }
                        FArquivos << Slots;
                        PreencherLista();
                    });
                });
            }
        }
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Erro ao procurar os backups:\r\n"_s + MensagemDaExcecao(E));
    }
    PreencherLista();
}

// Rebuilds all rows from FArquivos in the same order. This also drops the current selection and
// sets each check result back to a dash.
void TFrmRestauracao::PreencherLista()
{
    // Emptying the table would otherwise signal a selection change and make AoSelecionarArquivo
    // clear the content tree.
    const QSignalBlocker B(FLista);
    FLista->setRowCount(0);
    for (const TArquivoBackup &A : std::as_const(FArquivos)) {
        const int L = FLista->rowCount();
        FLista->insertRow(L);
        const QString Tipo = A.Banco ? u" (banco)"_s : QString();
        auto *Origem = new QTableWidgetItem(A.Origem + Tipo);
        Origem->setToolTip(A.Caminho);
        FLista->setItem(L, 0, Origem);
        FLista->setItem(L, 1, new QTableWidgetItem(TLumivoUtil::FormatarDataHora(A.Data)));
        FLista->setItem(L, 2, new QTableWidgetItem(TLumivoUtil::FormatarBytes(A.Tamanho)));
        FLista->setItem(L, 3, new QTableWidgetItem(u"—"_s));
    }
}

// Adds an archive chosen by hand to the top of the list and selects it. The file name is tried
// first, since it can give both the date and whether the archive holds a database.
void TFrmRestauracao::SelecionarArquivo(const QString &ACaminho)
{
    const QFileInfo Info(ACaminho);
    bool Banco = false;
    QDateTime Data = TLocalizadorBackups::DataDoNome(Info.fileName(), &Banco);
    if (!Data.isValid()) {
        // A name without a valid date falls back to the file's modification time and to its
        // content: one entry ending in .fbk, in upper or lower case, marks it as a database
        // backup. If the archive cannot be read, the user is told and the list stays as it was.
        Data = Info.lastModified();
        Banco = false;
        try {
            for (const TEntradaArquivo &E : TRestauracaoArquivos::LerConteudo(ACaminho))
                Banco = Banco || E.Nome.endsWith(u".fbk"_s, Qt::CaseInsensitive);
        } catch (const std::exception &E) {
            TCaixaMensagem::Erro(MensagemDaExcecao(E));
            return;
        }
    }
    // Prepending makes the new archive index 0, hence row 0 after the refill. Selecting that cell
    // then runs AoSelecionarArquivo, which loads the content and starts the check; the blocker in
    // PreencherLista has already ended by then.
    FArquivos.prepend({Info.absoluteFilePath(), u"Outro arquivo"_s, Data, Info.size(), Banco, false});
    PreencherLista();
    FLista->setCurrentCell(0, 0);
}

// Returns a path that can be opened locally, or an empty string with the reason in AErro, which
// must not be null. Callers test for the empty path and show the reason. A cloud copy is fetched
// on the calling thread, so the call returns when the fetch is over.
QString TFrmRestauracao::CaminhoLocalDoSelecionado(QString *AErro)
{
    const int L = FLista->currentRow();
    if (L < 0 || L >= FArquivos.size()) {
        *AErro = u"Selecione um arquivo de backup."_s;
        return QString();
    }
    const TArquivoBackup &A = FArquivos.at(L);
    if (!A.Nuvem)
        return A.Caminho;
    // A cloud slot is fetched into the working folder first.
    try {
        const TConfiguracao C = DmBackup->LerConfiguracaoGeral();
        QString Pasta = C.PastaTemp.trimmed();
        // With no working folder configured, the copy goes under the system temporary folder, in
        // LumivoBackup/restauracao-nuvem.
        if (Pasta.isEmpty())
            Pasta = QDir(QDir::tempPath()).filePath(u"LumivoBackup"_s);
        return TLocalizadorBackups::Buscar(C, A, QDir(Pasta).filePath(u"restauracao-nuvem"_s));
    } catch (const std::exception &E) {
        *AErro = MensagemDaExcecao(E);
        return QString();
    }
}

// Runs on each change of selection. Tree and FZipCarregado are cleared before anything else, so a
// cloud row or an empty selection cannot leave the previous archive ready to be restored.
void TFrmRestauracao::AoSelecionarArquivo()
{
    FArvore->clear();
    FZipCarregado.clear();
    const int L = FLista->currentRow();
    if (L < 0 || L >= FArquivos.size())
        return;
    // Taken as a copy, so the entry stays valid here even if FArquivos changes.
    const TArquivoBackup A = FArquivos.at(L);
    FBtnBanco->setEnabled(A.Banco);
    if (A.Nuvem) {
        FAtual->setText(u"Arquivo na nuvem: o conteúdo é lido depois de copiado para a pasta temporária."_s);
        return;
    }
    CarregarConteudo(A.Caminho);
    // The archive's check runs on a worker and fills the "Verificado" cell.
    TPonte Ponte(this);
    const QString Caminho = A.Caminho;
    FTrabalhadores->Iniciar([this, Ponte, Caminho] {
        QString Resultado = u"OK"_s;
        try {
            // Verificar signals a bad archive by throwing; returning normally is what leaves the
            // result at OK.
            TZipVerificador::Verificar(Caminho);
        } catch (const std::exception &E) {
            Resultado = u"FALHOU"_s;
            RegistrarNoLog(u"AVISO"_s, u"Arquivo de backup não passou na verificação: "_s + Caminho,
                           MensagemDaExcecao(E));
        }
        Ponte.Postar([this, Caminho, Resultado] {
            // The row is looked up again by path, because the list may have been refilled or had
            // an entry prepended while the check ran, and a remembered row number could then mark
            // another archive. If the path is no longer listed, the result is simply discarded.
            for (int I = 0; I < FArquivos.size() && I < FLista->rowCount(); ++I)
                if (FArquivos.at(I).Caminho == Caminho && FLista->item(I, 3))
                    FLista->item(I, 3)->setText(Resultado);
        });
    });
}

// Turns the flat list of entry names into a tree with everything ticked. AoSelecionarArquivo uses
// it for local archives and RestaurarArquivos for one just fetched from the cloud.
void TFrmRestauracao::CarregarConteudo(const QString &ACaminhoLocal)
{
    FArvore->clear();
    QList<TEntradaArquivo> Entradas;
    try {
        Entradas = TRestauracaoArquivos::LerConteudo(ACaminhoLocal);
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(MensagemDaExcecao(E));
        return;
    }
    // Set only after the listing was read, so it names an archive whose content could be opened.
    FZipCarregado = ACaminhoLocal;
    // Keeps the itemChanged handler from running for every item ticked during the build.
    const QSignalBlocker B(FArvore);
    QHash<QString, QTreeWidgetItem *> Pastas;
    // Returns the item for a folder path, creating missing parents on the way, so archives without
    // separate folder entries still get a full tree. For "a/b/c.txt" the loop asks for "a/b",
    // which asks for "a", which asks for the empty path and gets null; "a" therefore becomes a
    // top-level item and "b" its child. The map ensures that each path is created once.
    std::function<QTreeWidgetItem *(const QString &)> Pasta = [&](const QString &ACaminho) -> QTreeWidgetItem * {
        if (ACaminho.isEmpty())
            return nullptr;
        if (auto *Item = Pastas.value(ACaminho))
            return Item;
        const qsizetype Barra = ACaminho.lastIndexOf(u'/');
        QTreeWidgetItem *Pai = Pasta(Barra < 0 ? QString() : ACaminho.left(Barra));
        auto *Item = Pai ? new QTreeWidgetItem(Pai) : new QTreeWidgetItem(FArvore);
        Item->setText(0, ACaminho.mid(Barra + 1));
        Item->setData(0, KPapelEntrada, ACaminho + u'/');
        // With auto-tristate Qt derives a folder's state from its children: ticked, unticked or
        // partly ticked. Selecao relies on this.
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        Item->setCheckState(0, Qt::Checked);
        Pastas.insert(ACaminho, Item);
        return Item;
    };
    for (const TEntradaArquivo &E : std::as_const(Entradas)) {
        QString Nome = E.Nome;
        if (E.Pasta) {
            // Folder entries may end in a slash while the map keys do not, so "docs/" must become
            // "docs" to find the folder already created for its files.
            while (Nome.endsWith(u'/'))
                Nome.chop(1);
            Pasta(Nome);
            continue;
        }
        const qsizetype Barra = Nome.lastIndexOf(u'/');
        QTreeWidgetItem *Pai = Pasta(Barra < 0 ? QString() : Nome.left(Barra));
        auto *Item = Pai ? new QTreeWidgetItem(Pai) : new QTreeWidgetItem(FArvore);
        Item->setText(0, Nome.mid(Barra + 1));
        Item->setText(1, TLumivoUtil::FormatarBytes(E.Tamanho));
        Item->setText(2, TLumivoUtil::FormatarDataHora(E.Data));
        Item->setData(0, KPapelEntrada, E.Nome);
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        Item->setCheckState(0, Qt::Checked);
    }
    for (int I = 0; I < FArvore->topLevelItemCount(); ++I)
        FArvore->topLevelItem(I)->setExpanded(true);
    FAtual->setText(u"%1 arquivos no backup."_s.arg(Entradas.size()));
}

// Hides items whose name does not contain the text, ignoring case and outer spaces; empty text
// shows everything. Only visibility changes. Ticks are kept, so a ticked file hidden by the filter
// is still part of the selection.
void TFrmRestauracao::FiltrarArvore(const QString &ATexto)
{
    const QString T = ATexto.trimmed();
    std::function<bool(QTreeWidgetItem *)> Aplicar = [&](QTreeWidgetItem *AItem) {
        bool Visivel = T.isEmpty() || AItem->text(0).contains(T, Qt::CaseInsensitive);
        // The recursive call stands before the || on purpose: the other way round, a visible
        // parent would skip its children and leave their old visibility in place. Filtering by
        // "nota" shows "docs" because of "docs/nota.txt" and hides "docs/foto.png".
        for (int K = 0; K < AItem->childCount(); ++K)
            Visivel = Aplicar(AItem->child(K)) || Visivel;
        AItem->setHidden(!Visivel);
        return Visivel;
    };
    for (int I = 0; I < FArvore->topLevelItemCount(); ++I)
        Aplicar(FArvore->topLevelItem(I));
}

QStringList TFrmRestauracao::Selecao() const
{
    // Whole ticked folders are named once; otherwise the ticked files.
    QStringList S;
    std::function<void(QTreeWidgetItem *)> Coletar = [&](QTreeWidgetItem *AItem) {
        if (AItem->checkState(0) == Qt::Unchecked)
            return;
        // A ticked folder stands for all it holds, so the walk stops there. With three files in
        // "docs" all ticked the result is "docs/"; with one unticked the folder is partly ticked
        // and the other two files are named one by one.
        if (AItem->checkState(0) == Qt::Checked) {
            S << AItem->data(0, KPapelEntrada).toString();
            return;
        }
        for (int K = 0; K < AItem->childCount(); ++K)
            Coletar(AItem->child(K));
    };
    for (int I = 0; I < FArvore->topLevelItemCount(); ++I)
        Coletar(FArvore->topLevelItem(I));
    return S;
}

// Switches the window between idle and busy, on the main thread. Each restore calls it with true
// before starting its worker and with false from the posted result, which must arrive on failure
// too or the controls would stay disabled.
void TFrmRestauracao::DefinirOcupado(bool AOcupado)
{
    FOcupado = AOcupado;
    for (QWidget *W : {static_cast<QWidget *>(FLista), static_cast<QWidget *>(FArvore),
                       static_cast<QWidget *>(FFiltro), static_cast<QWidget *>(FDestino),
                       static_cast<QWidget *>(FConflito), static_cast<QWidget *>(FBtnRestaurar),
                       static_cast<QWidget *>(FBtnBanco), static_cast<QWidget *>(FBtnOutro),
                       static_cast<QWidget *>(FBtnProcurar)})
        W->setEnabled(!AOcupado);
    FBtnCancelar->setEnabled(AOcupado);
    FBarra->setVisible(AOcupado);
    if (AOcupado)
        FBarra->setValue(0);
}

void TFrmRestauracao::AoProgresso(const QString &AEntrada, qint64 AFeitos, qint64 ATotal)
{
    // Scales bytes to the bar's thousandths: 300 of 1200 gives 250. An unknown or empty total
    // shows zero and avoids a division by zero. Multiplying first matters, as integer division
    // would otherwise give 0 until the very end.
    FBarra->setValue(ATotal > 0 ? static_cast<int>(AFeitos * 1000 / ATotal) : 0);
    FAtual->setText(u"%1 — %2 de %3"_s.arg(AEntrada, TLumivoUtil::FormatarBytes(AFeitos),
                                           TLumivoUtil::FormatarBytes(ATotal)));
}

// Gathers archive, selection, folder and password, then hands the work to a worker. Each missing
// piece ends the method before the window turns busy, so there is nothing to undo.
void TFrmRestauracao::RestaurarArquivos()
{
    if (FOcupado)
        return;
    QString Erro;
    QString Zip = FZipCarregado;
    // For a cloud row the local path is asked for again on each click. With no current row, an
    // archive already loaded is still used.
    if (Zip.isEmpty() || (FLista->currentRow() >= 0 && FArquivos.value(FLista->currentRow()).Nuvem)) {
        Zip = CaminhoLocalDoSelecionado(&Erro);
        if (Zip.isEmpty()) {
            TCaixaMensagem::Aviso(Erro);
            return;
        }
        // The tree is rebuilt only for a different archive, because rebuilding ticks everything
        // again. The first click on a cloud backup thus selects its whole content, while a later
        // one for the same local copy respects the user's ticks.
        if (Zip != FZipCarregado)
            CarregarConteudo(Zip);
    }
    const QStringList Escolhidos = Selecao();
    if (Escolhidos.isEmpty()) {
        TCaixaMensagem::Aviso(u"Marque ao menos um arquivo ou pasta para restaurar."_s);
        return;
    }
    const QString Pasta = FDestino->text().trimmed();
    if (Pasta.isEmpty()) {
        TCaixaMensagem::Aviso(u"Informe a pasta de destino."_s);
        return;
    }
    const TSenhaArquivo Senha = SenhaParaRestaurar(this, Zip);
    if (Senha.Cancelado)
        return;
    TOpcoesRestauracao O;
    O.PastaDestino = Pasta;
    O.Selecao = Escolhidos;
    O.Senha = Senha.Senha;
    const auto Escolha = static_cast<TConflitoRestauracao>(FConflito->currentData().toInt());
    // The choice is read from the combo box here and captured by value, since the callback is run
    // by the engine and must not touch widgets. Every conflict gets the same answer.
    O.AoConflito = [Escolha](const QString &) { return Escolha; };
    TPonte Ponte(this);
    // The engine calls this from the worker, so the update is posted and AoProgresso runs on the
    // main thread.
    O.AoProgresso = [this, Ponte](const QString &AEntrada, qint64 AFeitos, qint64 ATotal) {
        Ponte.Postar([this, AEntrada, AFeitos, ATotal] { AoProgresso(AEntrada, AFeitos, ATotal); });
    };
    O.AoRegistrar = RegistrarNoLog;
    // Lowered before each start; a flag left raised by an earlier cancellation would stop the new
    // restore at once.
    FCancelar->store(false);
    auto Cancelar = FCancelar;
    DefinirOcupado(true);
    FTrabalhadores->Iniciar([this, Ponte, O, Zip, Pasta, Cancelar]() mutable {
        // The engine gets a plain pointer, and the shared pointer captured by this job keeps the
        // flag alive for as long as the job runs.
        O.Cancelar = Cancelar.get();
        TResultadoRestauracao R;
        QString Erro;
        try {
            R = TRestauracaoArquivos::Restaurar(Zip, O);
        } catch (const std::exception &E) {
            Erro = MensagemDaExcecao(E);
            RegistrarNoLog(u"ERRO"_s, u"Restauração falhou: "_s + Erro, QString());
        }
        // Posted after success and failure alike, as AoFimArquivos is what makes the window usable
        // again. An empty Erro means that Restaurar returned normally.
        Ponte.Postar([this, R, Pasta, Erro] { AoFimArquivos(R, Pasta, Erro); });
    });
}

// Runs on the main thread at the end of a file restore. A cancelled restore takes the normal
// branch and still reports what had been restored by then. Concluido is emitted in every case,
// after the dialogs.
void TFrmRestauracao::AoFimArquivos(const TResultadoRestauracao &AResultado, const QString &APasta,
                                    const QString &AErro)
{
    DefinirOcupado(false);
    FAtual->clear();
    if (!AErro.isEmpty()) {
        TCaixaMensagem::Erro(u"Não foi possível restaurar:\r\n"_s + AErro);
    } else {
        // The second figure adds up everything not restored: 2 ignored, 1 refused and 1 failed are
        // shown as 4. At most the first ten error texts follow, which keeps the dialog to a
        // readable height.
        QString Texto = u"%1 arquivos restaurados em %2; %3 ignorados"_s.arg(AResultado.Restaurados)
                            .arg(APasta)
                            .arg(AResultado.Ignorados + AResultado.Recusados + AResultado.Falhas);
        if (AResultado.Cancelado)
            Texto = u"Restauração cancelada.\r\n"_s + Texto;
        if (!AResultado.Erros.isEmpty())
            Texto += u"\r\n\r\n"_s + AResultado.Erros.mid(0, 10).join(u"\r\n"_s);
        if (TCaixaMensagem::Perguntar(Texto + u".\r\n\r\nAbrir a pasta?"_s))
            TDialogos::AbrirComDesktop(QUrl::fromLocalFile(APasta));
    }
    emit Concluido();
}

void TFrmRestauracao::RestaurarBanco()
{
    if (FOcupado)
        return;
    const int L = FLista->currentRow();
    // The archive kind is checked here because DefinirOcupado enables the button again whatever
    // row is selected.
    if (L < 0 || L >= FArquivos.size() || !FArquivos.at(L).Banco) {
        TCaixaMensagem::Aviso(u"Selecione um arquivo de backup do banco de dados (LumivoGBak)."_s);
        return;
    }
    // Suggests a file beside the destination folder, not inside it: path() drops the last part, so
    // a destination of "Documentos/Restauração" proposes "Documentos/Restaurado.fdb".
    const QString Novo = TDialogos::SalvarArquivo(this, u"Novo arquivo do banco de dados"_s,
                                                  QDir(QFileInfo(FDestino->text()).path()).filePath(u"Restaurado.fdb"_s),
                                                  u"Banco Firebird|*.fdb|Todos|*"_s);
    if (Novo.isEmpty())
        return;
    if (QFileInfo::exists(Novo)) {
        TCaixaMensagem::Aviso(u"O arquivo %1 já existe. Escolha um nome novo: um banco existente nunca é substituído."_s.arg(Novo));
        return;
    }
    QString Erro;
    const QString Zip = CaminhoLocalDoSelecionado(&Erro);
    if (Zip.isEmpty()) {
        TCaixaMensagem::Aviso(Erro);
        return;
    }
    const TSenhaArquivo Senha = SenhaParaRestaurar(this, Zip);
    if (Senha.Cancelado)
        return;
    TOpcoesRestauracaoBanco O;
    O.ArquivoZip = Zip;
    O.NovoBanco = Novo;
    O.SenhaArquivo = Senha.Senha;
    // Settings are read on the main thread before the window turns busy, so a failure here can
    // simply return.
    try {
        const TConfiguracao C = DmBackup->LerConfiguracaoGeral();
        O.Gbak = C.GbakPath.trimmed();
        O.Usuario = C.GbakUsuario.trimmed();
        O.Senha = C.GbakSenha.trimmed();
        O.PastaTrabalho = C.PastaTemp.trimmed();
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(MensagemDaExcecao(E));
        return;
    }
    O.AoRegistrar = RegistrarNoLog;
    DefinirOcupado(true);
    // Has to follow DefinirOcupado, which has just enabled the button.
    FBtnCancelar->setEnabled(false);   // gbak runs to its end
    // A range of zero to zero makes Qt show a moving busy indicator, as this path receives no
    // progress figures.
    FBarra->setRange(0, 0);
    FAtual->setText(u"Restaurando o banco de dados com o gbak..."_s);
    TPonte Ponte(this);
    FTrabalhadores->Iniciar([this, Ponte, O] {
        const TResultadoRestauracaoBanco R = TRestauracaoBanco::Restaurar(O);
        Ponte.Postar([this, R, O] {
            // Restores the scale that AoProgresso expects; without it the next file restore would
            // show no proportion.
            FBarra->setRange(0, 1000);
            DefinirOcupado(false);
            FAtual->clear();
            if (R.Ok) {
                FResultadoBanco->setText(u"Banco restaurado em %1: %2 tabelas, %3 registros."_s.arg(O.NovoBanco)
                                             .arg(R.Tabelas.size())
                                             .arg(R.TotalLinhas));
                TCaixaMensagem::Informacao(u"Banco de dados restaurado com sucesso:\r\n%1\r\n\r\n%2 tabelas, %3 registros."_s
                                               .arg(O.NovoBanco)
                                               .arg(R.Tabelas.size())
                                               .arg(R.TotalLinhas));
            } else {
                FResultadoBanco->setText(u"Restauração do banco falhou: "_s + R.Erro);
                TCaixaMensagem::Erro(u"Não foi possível restaurar o banco de dados:\r\n"_s + R.Erro);
            }
            emit Concluido();
        });
    });
}

// Only raises the flag. The window stays busy until the worker notices it and AoFimArquivos runs.
void TFrmRestauracao::Cancelar()
{
    FCancelar->store(true);
    FAtual->setText(u"Cancelando..."_s);
}

// Both the Fechar button and the window frame end up here. Ignoring the event makes close() report
// false, and the window object with its workers and list stays alive for the next time it is
// shown.
void TFrmRestauracao::closeEvent(QCloseEvent *AEvento)
{
    // Closing only hides; a restore in progress goes on and reports when done.
    AEvento->ignore();
    hide();
}
