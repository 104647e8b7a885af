// The script the embedded JavaScript engine evaluates: beautiful-mermaid's
// plain-text renderer, with the one global function the visualizer calls.
// It returns the drawing, or throws with the parser's message.
import { renderMermaidASCII } from 'beautiful-mermaid';

globalThis.visualizerMermaidText = (text) => renderMermaidASCII(text, { colorMode: 'none' });
