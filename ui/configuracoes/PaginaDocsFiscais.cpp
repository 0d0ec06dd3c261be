/*
 * Lets the user choose one folder per fiscal document kind and whether it goes into the backup.
 * The constructor builds the rows from the Tipos table, and LinhaDoTipo pairs them with stored
 * rows by kind, so the order of the stored set does not matter. The page is filled late, and
 * Carregada() tells whether its controls stand for stored data: until then ColetarValidacao reads
 * the store instead and GravarDocsFiscais does nothing.
 */
#include "ui/configuracoes/PaginaDocsFiscais.h"

#include "store/DmBackup.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "ui/comum/Visual.h"
#include "util/ErroLumivo.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
// Plain UTF-16 literals keep the table constexpr; they become QString where used. Rotulo ends in a
// colon for the form, which messages cut off with chopped(1). Tipo must equal the stored TIPO
// value, as LinhaDoTipo compares them exactly.
struct TTipoDoc {
    const char16_t *Rotulo;
    const char16_t *Tipo;
    const char16_t *Nome;   // suffix of the controls' object names
};
constexpr TTipoDoc Tipos[] = {
    {u"NF-e:", u"NFE", u"NFE"},
    {u"NFS-e:", u"NFSE", u"NFSE"},
    {u"CT-e:", u"CTE", u"CTE"},
    {u"MDF-e:", u"MDFE", u"MDFE"},
};
} // namespace

TPaginaDocsFiscais::TPaginaDocsFiscais(QWidget *AParent) : TPaginaConfiguracao(AParent)
{
    using namespace TVisual;
    // FLinhas has QtdTipos entries and is indexed along with Tipos, so a new kind needs both the
    // table row and the constant changed.
    static_assert(std::size(Tipos) == QtdTipos);
    Fundo(this, TEstilo::Branco);

    auto *Grade = new QGridLayout;
    Grade->setHorizontalSpacing(10);
    Grade->setVerticalSpacing(12);
    for (int I = 0; I < QtdTipos; ++I) {
        const QString Nome = QString::fromUtf16(Tipos[I].Nome);
        auto *Rotulo = new QLabel(QString::fromUtf16(Tipos[I].Rotulo), this);
        Rotulo->setFont(TEstilo::Fonte(9, true));
        Rotulo->setStyleSheet(u"color: %1;"_s.arg(TEstilo::Hex(TEstilo::TextoEscuro)));
        auto *Caminho = new QLineEdit(this);
        Caminho->setObjectName(u"edtDoc"_s + Nome);
        auto *Procurar = BotaoSecundario(u"Procurar pasta..."_s, this);
        Procurar->setObjectName(u"btnDoc"_s + Nome);
        auto *Ativo = new QCheckBox(u"Ativo"_s, this);
        Ativo->setObjectName(u"chkDoc"_s + Nome);
        Caminho->setMaxLength(500); // CAMINHO
        connect(Procurar, &QPushButton::clicked, this, [this, Caminho] { EscolherPasta(Caminho); });
        // A path typed into an empty row means the row is wanted. The line
        // edit tells of a user's edit before the change of its text, so the
        // text kept here is still the one before the edit.
        auto Anterior = std::make_shared<QString>();
        // Example: typing "C" into an empty row finds Anterior empty and ticks the box; the next
        // key finds "C" there and leaves the box alone, so a user who unticks it can go on
        // editing. Text set by code does not raise textEdited, so loading a row does not tick it.
        connect(Caminho, &QLineEdit::textEdited, Ativo, [Ativo, Anterior](const QString &ATexto) {
            if (Anterior->trimmed().isEmpty() && !ATexto.trimmed().isEmpty())
                Ativo->setChecked(true);
        });
        connect(Caminho, &QLineEdit::textChanged, Ativo, [Anterior](const QString &ATexto) { *Anterior = ATexto; });
        FLinhas[I] = {QString::fromUtf16(Tipos[I].Tipo), Caminho, Ativo};

        Grade->addWidget(Rotulo, I, 0);
        Grade->addWidget(Caminho, I, 1);
        Grade->addWidget(Procurar, I, 2);
        Grade->addWidget(Ativo, I, 3);
    }
    Grade->setColumnMinimumWidth(0, 60);
    Grade->setColumnStretch(1, 1);

    auto *Coluna = new QVBoxLayout(this);
    Coluna->setContentsMargins(20, 16, 20, 16);
    Coluna->addWidget(TituloSecao(u"PASTAS DE DOCUMENTOS FISCAIS"_s, this));
    // Rotulo is the TVisual function again here; inside the loop the local label of that name
    // hides it.
    Coluna->addWidget(Rotulo(u"Configure as pastas de NF-e, NFS-e, CT-e e MDF-e para incluir no backup"_s, this));
    Coluna->addSpacing(12);
    Coluna->addLayout(Grade);
    Coluna->addStretch(1);
}

TPaginaDocsFiscais::~TPaginaDocsFiscais() = default;

QString TPaginaDocsFiscais::Titulo() const
{
    return u"Documentos Fiscais"_s;
}

QString TPaginaDocsFiscais::Subtitulo() const
{
    return u"Configure as pastas de NF-e, NFS-e, CT-e e MDF-e para incluir no backup"_s;
}

// Before loading, the controls are empty and would make the stored folders look absent, so the
// rows are read into a local set. Afterwards the controls count, with their unsaved edits.
void TPaginaDocsFiscais::ColetarValidacao(TDadosValidacao &ADados) const
{
    if (!Carregada()) {
        // The stored folders still go into every archive.
        TRowSet Docs = DmBackup->LerDocsFiscais();
        for (Docs.First(); !Docs.Eof(); Docs.Next()) {
            if (Docs.AsFlag(u"ATIVO"_s) && !Docs.AsString(u"CAMINHO"_s).trimmed().isEmpty())
                ADados.PastasOrigem.append({Docs.AsString(u"CAMINHO"_s).trimmed(), true});
        }
        return;
    }
    for (int I = 0; I < QtdTipos; ++I) {
        const TLinhaDoc &L = FLinhas[I];
        const QString Caminho = L.Caminho->text().trimmed();
        if (Caminho.isEmpty())
            continue;
        // A row with a path but no tick is reported by name, "NF-e:" becoming "NF-e". Rows without
        // a path were skipped above, ticked or not.
        if (L.Ativo->isChecked())
            ADados.PastasOrigem.append({Caminho, true});
        else
            ADados.DocsInativosComCaminho << QString::fromUtf16(Tipos[I].Rotulo).chopped(1);
    }
}

bool TPaginaDocsFiscais::Validar(QString *AMensagem, QWidget **AFoco)
{
    QList<TCampoTexto> Campos;
    for (int I = 0; I < QtdTipos; ++I)
        Campos.append({FLinhas[I].Caminho, u"CAMINHO"_s, u"Pasta de "_s + QString::fromUtf16(Tipos[I].Rotulo).chopped(1)});
    return ValidarCampos(Campos, AMensagem, AFoco);
}

// The pointer leads into FLinhas, so it stays valid as long as the page does.
const TPaginaDocsFiscais::TLinhaDoc *TPaginaDocsFiscais::LinhaDoTipo(const QString &ATipo) const
{
    for (const TLinhaDoc &L : FLinhas)
        if (L.Tipo == ATipo)
            return &L;
    return nullptr;
}

void TPaginaDocsFiscais::EscolherPasta(QLineEdit *AEdit)
{
    const QString Caminho = TDialogos::EscolherPasta(this, u"Selecionar pasta"_s, AEdit->text());
    // An empty answer from the dialog leaves the current path as it was.
    if (!Caminho.isEmpty())
        AEdit->setText(Caminho);
}

void TPaginaDocsFiscais::PreencherDocsFiscais()
{
    try {
        DmBackup->CarregarDocsFiscais();
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Erro ao carregar as pastas de documentos fiscais:\r\n"_s
                             + MensagemDaExcecao(E));
        // Leaves before MarcarCarregada: after a failed load the page does not count as loaded,
        // and a later save cannot overwrite the stored folders with empty controls.
        return;
    }
    TRowSet &Docs = DmBackup->cdsDocsFiscais;
    for (Docs.First(); !Docs.Eof(); Docs.Next()) {
        // Stored kinds without a row on the page are passed over, here and when saving.
        if (const TLinhaDoc *L = LinhaDoTipo(Docs.AsString(u"TIPO"_s))) {
            L->Caminho->setText(Docs.AsString(u"CAMINHO"_s));
            L->Ativo->setChecked(Docs.AsFlag(u"ATIVO"_s));
        }
    }
    MarcarCarregada();
}

void TPaginaDocsFiscais::GravarDocsFiscais()
{
    if (!Carregada())
        return;
    // The set is loaded afresh and the controls are laid over it. Existing rows are edited and
    // none are added, so a kind with no stored row is not saved. An exception here goes to the
    // caller, unlike in PreencherDocsFiscais.
    DmBackup->CarregarDocsFiscais();
    TRowSet &Docs = DmBackup->cdsDocsFiscais;
    for (Docs.First(); !Docs.Eof(); Docs.Next()) {
        const TLinhaDoc *L = LinhaDoTipo(Docs.AsString(u"TIPO"_s));
        if (!L)
            continue;
        Docs.Edit();
        Docs.SetValor(u"CAMINHO"_s, L->Caminho->text().trimmed());
        Docs.SetValor(u"ATIVO"_s, L->Ativo->isChecked() ? u"S"_s : u"N"_s);
        Docs.Post();
    }
    DmBackup->SalvarDocsFiscais();
}
