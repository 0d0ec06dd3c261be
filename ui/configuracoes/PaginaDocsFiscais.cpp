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

using namespace Qt::StringLiterals;

namespace {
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

TPaginaDocsFiscais::TPaginaDocsFiscais(QWidget *AParent) : QWidget(AParent)
{
    using namespace TVisual;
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
        connect(Procurar, &QPushButton::clicked, this, [this, Caminho] { EscolherPasta(Caminho); });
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
    Coluna->addWidget(Rotulo(u"Configure as pastas de NF-e, NFS-e, CT-e e MDF-e para incluir no backup"_s, this));
    Coluna->addSpacing(12);
    Coluna->addLayout(Grade);
    Coluna->addStretch(1);
}

TPaginaDocsFiscais::~TPaginaDocsFiscais() = default;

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
        return;
    }
    TRowSet &Docs = DmBackup->cdsDocsFiscais;
    for (Docs.First(); !Docs.Eof(); Docs.Next()) {
        if (const TLinhaDoc *L = LinhaDoTipo(Docs.AsString(u"TIPO"_s))) {
            L->Caminho->setText(Docs.AsString(u"CAMINHO"_s));
            L->Ativo->setChecked(Docs.AsFlag(u"ATIVO"_s));
        }
    }
    FCarregada = true;
}

void TPaginaDocsFiscais::GravarDocsFiscais()
{
    if (!FCarregada)
        return;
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
