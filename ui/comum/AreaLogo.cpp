/*
 * Shows either a picture on white or two text labels on the accent colour, and settles which one
 * when the widget is built. The constructor creates the three labels before calling Montar, which
 * touches all of them, loads the image once and keeps it. resizeEvent then only lays the labels
 * out and rescales the kept image, so a replacement loader affects only widgets created after it
 * was set.
 */
#include "ui/comum/AreaLogo.h"

#include "ui/comum/Visual.h"
#include "util/LumivoUtil.h"

#include <QLabel>
#include <QPixmap>

using namespace Qt::StringLiterals;

namespace {
TAreaLogo::TCarregador &Carregador()
{
    static TAreaLogo::TCarregador GCarregador;
    return GCarregador;
}
} // namespace

void TAreaLogo::DefinirCarregador(TCarregador ACarregador)
{
    Carregador() = std::move(ACarregador);
}

TAreaLogo::TAreaLogo(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(u"pnlLogo"_s);
    setAutoFillBackground(true);
    FImagem = new QLabel(this);
    FImagem->setObjectName(u"imgLogo"_s);
    FImagem->setAlignment(Qt::AlignCenter);
    FNome = new QLabel(u"Lumivo Backup"_s, this);
    FNome->setObjectName(u"lblLogoNome"_s);
    FNome->setFont(TEstilo::Fonte(13, true));
    FSubtitulo = new QLabel(u"Gerenciador de Backup"_s, this);
    FSubtitulo->setObjectName(u"lblLogoSubtitulo"_s);
    FSubtitulo->setFont(TEstilo::Fonte(8));
    Montar();
}

void TAreaLogo::Montar()
{
    QImage Lida;
    const TCarregador &C = Carregador();
    FComLogo = C ? C(Lida) : TLumivoUtil::CarregarLogo(Lida);
    // A loader that returns true but leaves the image null still gives the text mode, so
    // resizeEvent never scales a null image.
    FComLogo = FComLogo && !Lida.isNull();
    FLogo = FComLogo ? Lida : QImage();

    QPalette P = palette();
    P.setColor(QPalette::Window, FComLogo ? TEstilo::Branco : TEstilo::Verde);
    setPalette(P);
    FImagem->setVisible(FComLogo);
    FNome->setVisible(!FComLogo);
    FSubtitulo->setVisible(!FComLogo);
    if (!FComLogo) {
        QPalette PN = FNome->palette();
        PN.setColor(QPalette::WindowText, TEstilo::Branco);
        FNome->setPalette(PN);
        QPalette PS = FSubtitulo->palette();
        PS.setColor(QPalette::WindowText, QColor(0xD0, 0xFF, 0xD0));
        FSubtitulo->setPalette(PS);
    }
}

void TAreaLogo::resizeEvent(QResizeEvent *AEvento)
{
    QWidget::resizeEvent(AEvento);
    FImagem->setGeometry(rect());
    // The 24 taken off is the left offset of 16 plus 8 on the right: at width 200 the label spans
    // 16 to 192. qMax stops a narrow area from giving a negative width.
    FNome->setGeometry(16, 18, qMax(0, width() - 24), 24);
    FSubtitulo->setGeometry(16, 44, qMax(0, width() - 24), 18);
    // Each resize scales from FLogo, not from the last pixmap, so quality is not lost step by
    // step. A 200x100 logo in a 100x100 area becomes 100x50, centred by the label's alignment.
    if (FComLogo && width() > 0 && height() > 0)
        FImagem->setPixmap(QPixmap::fromImage(
            FLogo.scaled(width(), height(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}
