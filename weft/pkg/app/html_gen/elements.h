#pragma once
// weft's HTML element builders: per element a fluent interface (`HTMLDiv`)
// and a constructor (`Div()`) that sets only the tag and the void-element
// flag. Plain elements are one line of the table below; elements with
// attributes or events of their own list them with the setter-kind macros of
// builder.h.
//
//   using namespace weft::app;
//   UIPtr page = Div().Class("card").Body(
//       H1().Text("Title"),
//       A().Href("/items/%d", 7).Text("item"),
//       Input().Type("range").Min(0).Max(100).Step(0.5).Value(50));
#include "weft/pkg/app/html_gen/builder.h"

namespace weft::app {

// Elements with the shared methods only.
WEFT_PLAIN_ELEMENT(Aside, "htmlAside", "aside")
WEFT_PLAIN_ELEMENT(B, "htmlB", "b")
WEFT_PLAIN_ELEMENT(Code, "htmlCode", "code")
WEFT_PLAIN_ELEMENT(Div, "htmlDiv", "div")
WEFT_PLAIN_ELEMENT(Footer, "htmlFooter", "footer")
WEFT_PLAIN_ELEMENT(H1, "htmlH1", "h1")
WEFT_PLAIN_ELEMENT(H2, "htmlH2", "h2")
WEFT_PLAIN_ELEMENT(H3, "htmlH3", "h3")
WEFT_PLAIN_ELEMENT(Header, "htmlHeader", "header")
WEFT_PLAIN_ELEMENT(Nav, "htmlNav", "nav")
WEFT_PLAIN_ELEMENT(P, "htmlP", "p")
WEFT_PLAIN_ELEMENT(Pre, "htmlPre", "pre")
WEFT_PLAIN_ELEMENT(Section, "htmlSection", "section")
WEFT_PLAIN_ELEMENT(Span, "htmlSpan", "span")
WEFT_PLAIN_ELEMENT(Summary, "htmlSummary", "summary")
WEFT_PLAIN_ELEMENT(Table, "htmlTable", "table")
WEFT_PLAIN_ELEMENT(TBody, "htmlTBody", "tbody")
WEFT_PLAIN_ELEMENT(THead, "htmlTHead", "thead")
WEFT_PLAIN_ELEMENT(Tr, "htmlTr", "tr")
WEFT_PLAIN_ELEMENT(Ul, "htmlUl", "ul")

#define WEFT_ELEMENT_CLASS(Name, Base, record, tag, self_closing)               \
  class HTML##Name;                                                             \
  inline HTML##Name Name();                                                     \
  class HTML##Name final : public ::weft::app::Base<HTML##Name> {               \
   public:                                                                      \
    static constexpr ::weft::app::ElementKind kKind{record, tag, self_closing}; \
    HTML##Name() : Base(kKind) {}

// ---------------------------------------------------------------- links, forms

WEFT_ELEMENT_CLASS(A, ContainerBuilder, "htmlA", "a", false)
WEFT_FORMAT_SETTER(Download, "download")
WEFT_FORMAT_SETTER(Href, "href")
WEFT_FORMAT_SETTER(HrefLang, "hreflang")
WEFT_FORMAT_SETTER(Media, "media")
WEFT_FORMAT_SETTER(Ping, "ping")
WEFT_FORMAT_SETTER(Rel, "rel")
WEFT_FORMAT_SETTER(Target, "target")
WEFT_FORMAT_SETTER(Type, "type")
};

WEFT_ELEMENT_CLASS(Button, ContainerBuilder, "htmlButton", "button", false)
WEFT_FLAG_SETTER(AutoFocus, "autofocus")
WEFT_FLAG_SETTER(Disabled, "disabled")
WEFT_FORMAT_SETTER(Form, "form")
WEFT_FORMAT_SETTER(FormAction, "formaction")
WEFT_FORMAT_SETTER(FormEncType, "formenctype")
WEFT_FORMAT_SETTER(FormMethod, "formmethod")
WEFT_FLAG_SETTER(FormNoValidate, "formnovalidate")
WEFT_FORMAT_SETTER(FormTarget, "formtarget")
WEFT_FORMAT_SETTER(Name, "name")
WEFT_FORMAT_SETTER(Type, "type")
WEFT_VALUE_SETTER(Value, "value")
}
;

WEFT_ELEMENT_CLASS(Form, ContainerBuilder, "htmlForm", "form", false)
WEFT_FORMAT_SETTER(AcceptCharset, "accept-charset")
WEFT_FORMAT_SETTER(Action, "action")
WEFT_ON_OFF_SETTER(AutoComplete, "autocomplete")
WEFT_FORMAT_SETTER(EncType, "enctype")
WEFT_FORMAT_SETTER(Method, "method")
WEFT_FORMAT_SETTER(Name, "name")
WEFT_FLAG_SETTER(NoValidate, "novalidate")
WEFT_FORMAT_SETTER(Target, "target")
}
;

WEFT_ELEMENT_CLASS(Label, ContainerBuilder, "htmlLabel", "label", false)
WEFT_FORMAT_SETTER(For, "for")
WEFT_FORMAT_SETTER(Form, "form")
}
;

WEFT_ELEMENT_CLASS(Option, ContainerBuilder, "htmlOption", "option", false)
WEFT_FLAG_SETTER(Disabled, "disabled")
WEFT_FORMAT_SETTER(Label, "label")
WEFT_FLAG_SETTER(Selected, "selected")
WEFT_VALUE_SETTER(Value, "value")
}
;

// ---------------------------------------------------------------- embedded content

WEFT_ELEMENT_CLASS(Img, ElementBuilder, "htmlImg", "img", true)
WEFT_FORMAT_SETTER(Alt, "alt")
WEFT_FORMAT_SETTER(CrossOrigin, "crossorigin")
WEFT_FORMAT_SETTER(FetchPriority, "fetchpriority")
WEFT_NUMBER_SETTER(Height, "height")
WEFT_FLAG_SETTER(IsMap, "ismap")
WEFT_FORMAT_SETTER(Loading, "loading")
WEFT_FORMAT_SETTER(Sizes, "sizes")
WEFT_FORMAT_SETTER(Src, "src")
WEFT_FORMAT_SETTER(SrcSet, "srcset")
WEFT_FORMAT_SETTER(UseMap, "usemap")
WEFT_NUMBER_SETTER(Width, "width")
WEFT_EVENT_SETTER(OnAbort, "abort")
WEFT_EVENT_SETTER(OnCanPlay, "canplay")
WEFT_EVENT_SETTER(OnCanPlayThrough, "canplaythrough")
WEFT_EVENT_SETTER(OnCueChange, "cuechange")
WEFT_EVENT_SETTER(OnDurationChange, "durationchange")
WEFT_EVENT_SETTER(OnEmptied, "emptied")
WEFT_EVENT_SETTER(OnEnded, "ended")
WEFT_EVENT_SETTER(OnError, "error")
WEFT_EVENT_SETTER(OnLoad, "load")
WEFT_EVENT_SETTER(OnLoadStart, "loadstart")
WEFT_EVENT_SETTER(OnLoadedData, "loadeddata")
WEFT_EVENT_SETTER(OnLoadedMetaData, "loadedmetadata")
WEFT_EVENT_SETTER(OnPause, "pause")
WEFT_EVENT_SETTER(OnPlay, "play")
WEFT_EVENT_SETTER(OnPlaying, "playing")
WEFT_EVENT_SETTER(OnProgress, "progress")
WEFT_EVENT_SETTER(OnRateChange, "ratechange")
WEFT_EVENT_SETTER(OnSeeked, "seeked")
WEFT_EVENT_SETTER(OnSeeking, "seeking")
WEFT_EVENT_SETTER(OnStalled, "stalled")
WEFT_EVENT_SETTER(OnSuspend, "suspend")
WEFT_EVENT_SETTER(OnTimeUpdate, "timeupdate")
WEFT_EVENT_SETTER(OnVolumeChange, "volumechange")
WEFT_EVENT_SETTER(OnWaiting, "waiting")
}
;

WEFT_ELEMENT_CLASS(IFrame, ContainerBuilder, "htmlIFrame", "iframe", false)
WEFT_FORMAT_SETTER(Allow, "allow")
WEFT_TRUE_FALSE_SETTER(AllowFullscreen, "allowfullscreen")
WEFT_TRUE_FALSE_SETTER(AllowPaymentRequest, "allowpaymentrequest")
WEFT_NUMBER_SETTER(Height, "height")
WEFT_FORMAT_SETTER(Loading, "loading")
WEFT_FORMAT_SETTER(Name, "name")
WEFT_FORMAT_SETTER(ReferrerPolicy, "referrerpolicy")
WEFT_FORMAT_SETTER(Sandbox, "sandbox")
WEFT_FORMAT_SETTER(Src, "src")
WEFT_FORMAT_SETTER(SrcDoc, "srcdoc")
WEFT_NUMBER_SETTER(Width, "width")
WEFT_EVENT_SETTER(OnLoad, "load")
}
;

WEFT_ELEMENT_CLASS(Canvas, ContainerBuilder, "htmlCanvas", "canvas", false)
WEFT_NUMBER_SETTER(Height, "height")
WEFT_NUMBER_SETTER(Width, "width")
}
;

// ---------------------------------------------------------------- form controls

WEFT_ELEMENT_CLASS(Input, ElementBuilder, "htmlInput", "input", true)
WEFT_FORMAT_SETTER(Accept, "accept")
WEFT_FORMAT_SETTER(Alt, "alt")
WEFT_ON_OFF_SETTER(AutoComplete, "autocomplete")
WEFT_FLAG_SETTER(AutoFocus, "autofocus")
WEFT_FORMAT_SETTER(Capture, "capture")
WEFT_FLAG_SETTER(Checked, "checked")
WEFT_FORMAT_SETTER(DirName, "dirname")
WEFT_FLAG_SETTER(Disabled, "disabled")
WEFT_FORMAT_SETTER(Form, "form")
WEFT_FORMAT_SETTER(FormAction, "formaction")
WEFT_FORMAT_SETTER(FormEncType, "formenctype")
WEFT_FORMAT_SETTER(FormMethod, "formmethod")
WEFT_FLAG_SETTER(FormNoValidate, "formnovalidate")
WEFT_FORMAT_SETTER(FormTarget, "formtarget")
WEFT_NUMBER_SETTER(Height, "height")
WEFT_FORMAT_SETTER(List, "list")
WEFT_VALUE_SETTER(Max, "max")
WEFT_NUMBER_SETTER(MaxLength, "maxlength")
WEFT_VALUE_SETTER(Min, "min")
WEFT_FLAG_SETTER(Multiple, "multiple")
WEFT_FORMAT_SETTER(Name, "name")
WEFT_FORMAT_SETTER(Pattern, "pattern")
WEFT_FORMAT_SETTER(Placeholder, "placeholder")
WEFT_FLAG_SETTER(ReadOnly, "readonly")
WEFT_FLAG_SETTER(Required, "required")
WEFT_NUMBER_SETTER(Size, "size")
WEFT_FORMAT_SETTER(Src, "src")
WEFT_FLOAT_SETTER(Step, "step")
WEFT_FORMAT_SETTER(Type, "type")
WEFT_VALUE_SETTER(Value, "value")
WEFT_NUMBER_SETTER(Width, "width")
WEFT_EVENT_SETTER(OnLoad, "load")
}
;

WEFT_ELEMENT_CLASS(Select, ContainerBuilder, "htmlSelect", "select", false)
WEFT_FLAG_SETTER(AutoFocus, "autofocus")
WEFT_FLAG_SETTER(Disabled, "disabled")
WEFT_FORMAT_SETTER(Form, "form")
WEFT_FLAG_SETTER(Multiple, "multiple")
WEFT_FORMAT_SETTER(Name, "name")
WEFT_FLAG_SETTER(Required, "required")
WEFT_NUMBER_SETTER(Size, "size")
}
;

// Text and Textf set the control's "value", not its children.
WEFT_ELEMENT_CLASS(Textarea, ContainerBuilder, "htmlTextarea", "textarea", false)
WEFT_FLAG_SETTER(AutoFocus, "autofocus")
WEFT_NUMBER_SETTER(Cols, "cols")
WEFT_FORMAT_SETTER(DirName, "dirname")
WEFT_FLAG_SETTER(Disabled, "disabled")
WEFT_FORMAT_SETTER(Form, "form")
WEFT_NUMBER_SETTER(MaxLength, "maxlength")
WEFT_FORMAT_SETTER(Name, "name")
WEFT_FORMAT_SETTER(Placeholder, "placeholder")
WEFT_FLAG_SETTER(ReadOnly, "readonly")
WEFT_FLAG_SETTER(Required, "required")
WEFT_NUMBER_SETTER(Rows, "rows")
WEFT_FORMAT_SETTER(Wrap, "wrap")
WEFT_VALUE_SETTER(Text, "value")
WEFT_FORMAT_SETTER(Textf, "value")
}
;

// ---------------------------------------------------------------- body, details, lists

// Only the framework sets the body's content (PrivateBody); pages give it
// attributes and handlers.
WEFT_ELEMENT_CLASS(Body, ElementBuilder, "htmlBody", "body", false)
template <typename... Nodes>
Self& PrivateBody(Nodes&&... nodes) {
  return SetBodyFiltered(std::forward<Nodes>(nodes)...);
}
WEFT_EVENT_SETTER(OnAfterPrint, "afterprint")
WEFT_EVENT_SETTER(OnBeforePrint, "beforeprint")
WEFT_EVENT_SETTER(OnBeforeUnload, "beforeunload")
WEFT_EVENT_SETTER(OnError, "error")
WEFT_EVENT_SETTER(OnHashChange, "hashchange")
WEFT_EVENT_SETTER(OnLoad, "load")
WEFT_EVENT_SETTER(OnMessage, "message")
WEFT_EVENT_SETTER(OnOffline, "offline")
WEFT_EVENT_SETTER(OnOnline, "online")
WEFT_EVENT_SETTER(OnPageHide, "pagehide")
WEFT_EVENT_SETTER(OnPageShow, "pageshow")
WEFT_EVENT_SETTER(OnPopState, "popstate")
WEFT_EVENT_SETTER(OnResize, "resize")
WEFT_EVENT_SETTER(OnStorage, "storage")
WEFT_EVENT_SETTER(OnUnload, "unload")
}
;

WEFT_ELEMENT_CLASS(Details, ContainerBuilder, "htmlDetails", "details", false)
WEFT_FLAG_SETTER(Open, "open")
WEFT_EVENT_SETTER(OnToggle, "toggle")
}
;

WEFT_ELEMENT_CLASS(Li, ContainerBuilder, "htmlLi", "li", false)
WEFT_VALUE_SETTER(Value, "value")
}
;

WEFT_ELEMENT_CLASS(Ol, ContainerBuilder, "htmlOl", "ol", false)
WEFT_FLAG_SETTER(Reversed, "reversed")
WEFT_NUMBER_SETTER(Start, "start")
WEFT_FORMAT_SETTER(Type, "type")
}
;

// ---------------------------------------------------------------- text and tables

WEFT_ELEMENT_CLASS(Time, ContainerBuilder, "htmlTime", "time", false)
WEFT_FORMAT_SETTER(DateTime, "datetime")
}
;

WEFT_ELEMENT_CLASS(Td, ContainerBuilder, "htmlTd", "td", false)
WEFT_NUMBER_SETTER(ColSpan, "colspan")
WEFT_FORMAT_SETTER(Headers, "headers")
WEFT_NUMBER_SETTER(Rowspan, "rowspan")
}
;

WEFT_ELEMENT_CLASS(Th, ContainerBuilder, "htmlTh", "th", false)
WEFT_FORMAT_SETTER(Abbr, "abbr")
WEFT_NUMBER_SETTER(ColSpan, "colspan")
WEFT_FORMAT_SETTER(Headers, "headers")
WEFT_NUMBER_SETTER(Rowspan, "rowspan")
WEFT_FORMAT_SETTER(Scope, "scope")
}
;

#define WEFT_ELEMENT_CONSTRUCTOR(Name) \
  inline HTML##Name Name() { return HTML##Name(); }
WEFT_ELEMENT_CONSTRUCTOR(A)
WEFT_ELEMENT_CONSTRUCTOR(Button)
WEFT_ELEMENT_CONSTRUCTOR(Form)
WEFT_ELEMENT_CONSTRUCTOR(Label)
WEFT_ELEMENT_CONSTRUCTOR(Option)
WEFT_ELEMENT_CONSTRUCTOR(Img)
WEFT_ELEMENT_CONSTRUCTOR(IFrame)
WEFT_ELEMENT_CONSTRUCTOR(Canvas)
WEFT_ELEMENT_CONSTRUCTOR(Input)
WEFT_ELEMENT_CONSTRUCTOR(Select)
WEFT_ELEMENT_CONSTRUCTOR(Textarea)
WEFT_ELEMENT_CONSTRUCTOR(Body)
WEFT_ELEMENT_CONSTRUCTOR(Details)
WEFT_ELEMENT_CONSTRUCTOR(Li)
WEFT_ELEMENT_CONSTRUCTOR(Ol)
WEFT_ELEMENT_CONSTRUCTOR(Time)
WEFT_ELEMENT_CONSTRUCTOR(Td)
WEFT_ELEMENT_CONSTRUCTOR(Th)
#undef WEFT_ELEMENT_CONSTRUCTOR
#undef WEFT_ELEMENT_CLASS

}  // namespace weft::app
