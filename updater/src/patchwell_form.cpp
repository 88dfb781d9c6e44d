/*
 * Builds the updater window's widgets in code: a button bar, a logo and a title above four pages
 * that share one vertical layout. Nothing here chooses a page; Patchwell does that by showing and
 * hiding the page widgets. The helpers create each object on its parent and give it the name that
 * style sheets and name lookups use. setupUi must run before any of the widget pointers is used,
 * and calls retranslateUi last but one, when every widget that gets a text exists. Qt's parent and
 * layout ownership frees the objects.
 */
#include "patchwell_form.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// Takes up spare width but no extra height; the layout it is added to owns it.
QSpacerItem* HSpacer(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// The vertical counterpart: equal ones above and below keep a page's content in the middle.
QSpacerItem* VSpacer(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

template <class Layout>
Layout* MakeLayout(QWidget* on, int spacing, const char* name)
{
    // Constructing the layout on a widget installs it there, so each container can be passed here
    // only once. Margins stay at the style's default until the caller sets them.
    auto* layout = new Layout(on);
    layout->setSpacing(spacing);
    layout->setObjectName(QString::fromLatin1(name));
    return layout;
}

template <class Widget>
Widget* MakeWidget(QWidget* parent, const char* name)
{
    auto* widget = new Widget(parent);
    // Selectors such as "QPushButton#minButton" and connectSlotsByName match on this name, so it
    // has to agree with them.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A row widget on page whose horizontal layout centres one new item between
// two spacers of the given size hint.
template <class Item>
Item* CentredRow(QWidget* page, const char* rowName, QWidget*& row, const char* layoutName, QHBoxLayout*& layout,
                 int spacing, int margin, QSize spacer, const char* itemName)
{
    // row and layout are handed back through the references. The row is not yet in the page's
    // layout; the caller adds it, which fixes its place from top to bottom.
    row = MakeWidget<QWidget>(page, rowName);
    layout = MakeLayout<QHBoxLayout>(row, spacing, layoutName);
    layout->setContentsMargins(margin, margin, margin, margin);
    // This spacer and the one after the item have the same hint and policy, so they share the free
    // width equally and the item stays centred.
    layout->addItem(HSpacer(spacer.width(), spacer.height()));
    auto* item = MakeWidget<Item>(row, itemName);
    layout->addWidget(item);
    layout->addItem(HSpacer(spacer.width(), spacer.height()));
    return item;
}

QString Tr(const char* text)
{
    // The context must match the one in the translation files. Without a matching translation Qt
    // returns the text itself, decoded as UTF-8.
    return QCoreApplication::translate("PatchwellClass", text, nullptr);
}

}  // namespace

// The order of the addWidget calls on verticalLayout_4 is the order on screen. All four pages
// start out unhidden, so the caller has to pick one before showing the window.
void PatchwellClass::setupUi(QMainWindow* window)
{
    // A name the caller has already given the window is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("PatchwellClass"));
    window->resize(447, 488);

    centralWidget = MakeWidget<QWidget>(window, "centralWidget");
    verticalLayout_4 = MakeLayout<QVBoxLayout>(centralWidget, 6, "verticalLayout_4");
    verticalLayout_4->setContentsMargins(1, 0, 0, 0);

    Bar = MakeWidget<QWidget>(centralWidget, "Bar");
    horizontalLayout_7 = MakeLayout<QHBoxLayout>(Bar, 0, "horizontalLayout_7");
    horizontalLayout_7->setContentsMargins(0, 0, 0, 0);
    horizontalSpacer_bar = HSpacer(40, 20);
    // The spacer comes first and takes the free width, which pushes both buttons to the right
    // edge.
    horizontalLayout_7->addItem(horizontalSpacer_bar);
    minButton = MakeWidget<QPushButton>(Bar, "minButton");
    // Equal minimum and maximum sizes fix the button at 40 by 30, whatever the layout has to
    // spare.
    minButton->setMinimumSize(QSize(40, 30));
    minButton->setMaximumSize(QSize(40, 30));
    minButton->setAutoDefault(true);
    // The image comes from the compiled-in resources, which must be registered before this runs,
    // as Patchwell's constructor does.
    minButton->setStyleSheet(QStringLiteral(
        "QPushButton#minButton{border:0px;background-color: #B0B0B0;image:url(:/rsc/mysource/login_min_white.png);"
        "padding:3px;}"));
    horizontalLayout_7->addWidget(minButton);
    closeButton = MakeWidget<QPushButton>(Bar, "closeButton");
    closeButton->setMinimumSize(QSize(40, 30));
    closeButton->setMaximumSize(QSize(40, 30));
    closeButton->setAutoDefault(true);
    closeButton->setStyleSheet(QStringLiteral(
        "QPushButton#closeButton{border:0px;background-color: #E13636;"
        "image:url(:/rsc/mysource/login_close_white.png);padding:3px;}"));
    horizontalLayout_7->addWidget(closeButton);
    verticalLayout_4->addWidget(Bar);

    label_4 = MakeWidget<QLabel>(centralWidget, "label_4");
    label_4->setMinimumSize(QSize(40, 40));
    // The logo is drawn by the style sheet, not set as a pixmap, which is why retranslateUi leaves
    // this label's text empty.
    label_4->setStyleSheet(QStringLiteral("image: url(:/rsc/mysource/logo.ico);"));
    label_4->setAlignment(Qt::AlignCenter);
    verticalLayout_4->addWidget(label_4);

    label_title = MakeWidget<QLabel>(centralWidget, "label_title");
    label_title->setAlignment(Qt::AlignCenter);
    verticalLayout_4->addWidget(label_title);

    LoadingPage = MakeWidget<QWidget>(centralWidget, "LoadingPage");
    verticalLayout = MakeLayout<QVBoxLayout>(LoadingPage, 0, "verticalLayout");
    verticalLayout->setContentsMargins(11, 0, 11, 0);
    verticalLayout->addItem(VSpacer(20, 40));
    widget_1 = MakeWidget<QWidget>(LoadingPage, "widget_1");
    horizontalLayout_2 = MakeLayout<QHBoxLayout>(widget_1, 6, "horizontalLayout_2");
    {
        // Only left and right change to 1; top and bottom are read back so that they keep the
        // style's values.
        int left, top, right, bottom;
        horizontalLayout_2->getContentsMargins(&left, &top, &right, &bottom);
        horizontalLayout_2->setContentsMargins(1, top, 1, bottom);
    }
    progressBar = MakeWidget<QProgressBar>(widget_1, "progressBar");
    progressBar->setValue(0);
    horizontalLayout_2->addWidget(progressBar);
    verticalLayout->addWidget(widget_1);
    // The status line below the bar; UpdateProgress rewrites it on each timer tick.
    label = CentredRow<QLabel>(LoadingPage, "widget_3", widget_3, "horizontalLayout_3", horizontalLayout_3, 0, 0,
                               QSize(40, 20), "label");
    verticalLayout->addWidget(widget_3);
    verticalLayout->addItem(VSpacer(20, 40));
    verticalLayout_4->addWidget(LoadingPage);

    FirstPage = MakeWidget<QWidget>(centralWidget, "FirstPage");
    verticalLayout_2 = MakeLayout<QVBoxLayout>(FirstPage, 3, "verticalLayout_2");
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    verticalLayout_2->addItem(VSpacer(20, 6));
    label_name = CentredRow<QLabel>(FirstPage, "widget_7", widget_7, "horizontalLayout_8", horizontalLayout_8, 6, 0,
                                    QSize(40, 20), "label_name");
    verticalLayout_2->addWidget(widget_7);
    label_version = CentredRow<QLabel>(FirstPage, "widget_4", widget_4, "horizontalLayout_6", horizontalLayout_6, 6,
                                       0, QSize(40, 20), "label_version");
    verticalLayout_2->addWidget(widget_4);
    verticalLayout_2->addItem(VSpacer(20, 40));
    // Patchwell disables this button on the first press and later writes the result of the check
    // on it.
    btn_checkupdate = CentredRow<QPushButton>(FirstPage, "widget", widget, "horizontalLayout_4", horizontalLayout_4, 0,
                                              0, QSize(40, 20), "btn_checkupdate");
    verticalLayout_2->addWidget(widget);
    verticalLayout_2->addItem(VSpacer(20, 6));
    verticalLayout_4->addWidget(FirstPage);

    LogPage = MakeWidget<QWidget>(centralWidget, "LogPage");
    verticalLayout_3 = MakeLayout<QVBoxLayout>(LogPage, 6, "verticalLayout_3");
    verticalLayout_3->setContentsMargins(11, 0, 11, 0);
    textBrowser = MakeWidget<QTextBrowser>(LogPage, "textBrowser");
    textBrowser->setEnabled(true);
    verticalLayout_3->addWidget(textBrowser);
    // The button sits in its own row, widget_5, so that ShowLogPage can hide it together with its
    // margins and spacers when the package is already on disk.
    btn_StartUpdate = CentredRow<QPushButton>(LogPage, "widget_5", widget_5, "horizontalLayout_5", horizontalLayout_5,
                                              6, 11, QSize(172, 20), "btn_StartUpdate");
    verticalLayout_3->addWidget(widget_5);
    verticalLayout_4->addWidget(LogPage);

    UpdatePage = MakeWidget<QWidget>(centralWidget, "UpdatePage");
    verticalLayout_5 = MakeLayout<QVBoxLayout>(UpdatePage, 6, "verticalLayout_5");
    {
        // Here left and right keep the style's values while top and bottom become 0.
        int left, top, right, bottom;
        verticalLayout_5->getContentsMargins(&left, &top, &right, &bottom);
        verticalLayout_5->setContentsMargins(left, 0, right, 0);
    }
    // The question has a row of its own as well; ShowLogPage hides widget_8 and leaves the two
    // buttons below it visible.
    label_3 = CentredRow<QLabel>(UpdatePage, "widget_8", widget_8, "horizontalLayout_9", horizontalLayout_9, 6, 0,
                                 QSize(159, 20), "label_3");
    verticalLayout_5->addWidget(widget_8);
    verticalLayout_5->addItem(VSpacer(20, 40));
    widget_6 = MakeWidget<QWidget>(UpdatePage, "widget_6");
    horizontalLayout = MakeLayout<QHBoxLayout>(widget_6, 6, "horizontalLayout");
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    // Three equal spacers, before, between and after the buttons, spread the free width evenly
    // around them.
    horizontalLayout->addItem(HSpacer(40, 20));
    btnSkip = MakeWidget<QPushButton>(widget_6, "btnSkip");
    horizontalLayout->addWidget(btnSkip);
    horizontalLayout->addItem(HSpacer(40, 20));
    btnConfirm = MakeWidget<QPushButton>(widget_6, "btnConfirm");
    horizontalLayout->addWidget(btnConfirm);
    horizontalLayout->addItem(HSpacer(40, 20));
    verticalLayout_5->addWidget(widget_6);
    verticalLayout_5->addItem(VSpacer(20, 40));
    verticalLayout_4->addWidget(UpdatePage);

    // The window takes ownership of the central widget, and with it of everything built above.
    window->setCentralWidget(centralWidget);
    retranslateUi(window);
    // Looks children up by object name, so it has to follow the naming. It connects only slots
    // called on_<object>_<signal>; Patchwell's, such as OnBtnSkip, are named differently and are
    // connected in its constructor.
    QMetaObject::connectSlotsByName(window);
}

// Sets starting texts only. Calling it again later would overwrite the name, version, progress and
// change log that Patchwell has put in since.
void PatchwellClass::retranslateUi(QMainWindow* window)
{
    window->setWindowTitle(Tr("Patchwell"));
    // Both window buttons show only their image, so any text is removed.
    minButton->setText(QString());
    closeButton->setText(QString());
    label_4->setText(QString());
    label_title->setText(Tr(" 版本更新工具"));
    label->setText(Tr("程序下载中..."));
    // This name and the version below are placeholders until ShowFirstPage puts in the values read
    // from version.ini.
    label_name->setText(Tr("Selvane"));
    label_version->setText(Tr("5.0.2"));
    btn_checkupdate->setText(Tr("检查更新"));
    // Rich text is used only for this fixed heading; CheckVersion replaces it through setPlainText
    // once a change log has been read.
    textBrowser->setHtml(Tr(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'SimSun'; font-size:9pt; font-weight:400; "
        "font-style:normal;\">\n"
        "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
        "text-indent:0px;\">更新日志</p></body></html>"));
    btn_StartUpdate->setText(Tr("立即更新"));
    label_3->setText(Tr("是否解压最新的客户端"));
    btnSkip->setText(Tr("跳过"));
    btnConfirm->setText(Tr("安装此更新"));
}
